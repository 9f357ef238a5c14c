// Our own declarations of the few WebView2 COM interfaces this shell uses, written from the
// public ABI facts (interface identifiers, vtable slot order, parameter types). No SDK header
// is used; tests/windows pins every slot offset and identifier declared here.
//
// The interfaces are declared as C-style vtable structs rather than C++ abstract classes so that
// each slot's position is an offsetof() that a static_assert can check. Slots this program
// never calls are reserved as plain pointers; the named slots around them and the size of each
// vtable catch a missing or extra slot. Every method is __stdcall and returns an HRESULT; BOOL
// is the 4-byte Win32 type; RECT and EventRegistrationToken are passed by value where the ABI
// says so.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstdint>

namespace zelvara::shell::wv2 {

// The Windows Runtime event token: a 64-bit value returned by every add_ method.
struct EventToken {
  // Opaque to this program: configure_web_view passes one token to three registrations in turn and
  // never reads it back.
  std::int64_t value;
};
// The runtime writes the token through a pointer, so a smaller type here would let it write past
// the end.
static_assert(sizeof(EventToken) == 8);

// The fixed 32-bit base gives the argument the size of the ABI's enum. This value makes a filter
// match every kind of resource.
enum WebResourceContext : std::int32_t { web_resource_context_all = 0 };
// Says that the host moved the focus itself, rather than the user tabbing into the view.
enum MoveFocusReason : std::int32_t { move_focus_programmatic = 0 };

// Every COM vtable starts with these three IUnknown methods in slots 0 to 2, so an interface's own
// methods start at slot 3. The object pointer is an explicit first parameter because these are
// plain function pointers. The last line has no semicolon; the place of use supplies it.
#define ZELVARA_WV2_UNKNOWN_SLOTS(This)                                       \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(This*, REFIID, void**) noexcept; \
  ULONG(STDMETHODCALLTYPE* AddRef)(This*) noexcept;                           \
  ULONG(STDMETHODCALLTYPE* Release)(This*) noexcept

// The vtables below name each other's interfaces in their signatures, so the names have to exist
// before any of the structs is complete.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2Deferral;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// Slots are counted from zero, and a reserved member's name gives the slots it covers: 3
// inherited, 2 named and 3 reserved make 8 here. Keep name, array length and position in step when
// naming another slot.
struct ICoreWebView2EnvironmentVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2Environment);
  // Asynchronous: a success code only means that the creation has started. The controller, or the
  // error, arrives later at the handler through the message loop.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (ICoreWebView2Environment*, HWND parent_window,
   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept;
  // Builds the answer that put_Response takes later. The stream is reference counted, so respond
  // drops its own reference right after this call.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (ICoreWebView2Environment*, IStream* content, int status_code, LPCWSTR reason_phrase,
   LPCWSTR headers, ICoreWebView2WebResourceResponse** response) noexcept;
  void* reserved_5_to_7[3];
};

// Covers 26 slots, 0 to 25. The controller ties the view to its parent window: place, visibility,
// focus and lifetime.
struct ICoreWebView2ControllerVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2Controller);
  // Has to stay although nothing calls it: without it, put_IsVisible would land on slot 3 and call
  // another method with the wrong arguments.
  void* reserved_3;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL visible) noexcept;
  void* reserved_5;
  // The rectangle is in the parent's client coordinates; fit_web_view passes the client area
  // unchanged on each WM_SIZE.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT bounds) noexcept;
  void* reserved_7_to_11[5];
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, MoveFocusReason reason) noexcept;
  void* reserved_13_to_22[10];
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*) noexcept;
  // Shuts the view down explicitly. The WM_DESTROY handler calls it before it lets go of held
  // deferrals and of its own references, and that order matters.
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*) noexcept;
  // As usual in COM, the pointer handed out carries a reference that the caller must release.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)
  (ICoreWebView2Controller*, ICoreWebView2** web_view) noexcept;
};

// Covers 61 slots, 0 to 60, of which eight are named besides the inherited three. The long
// reserved runs make the array lengths matter: slots 8 to 26 are 26 - 8 + 1 = 19 pointers.
struct ICoreWebView2Vtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2);
  HRESULT(STDMETHODCALLTYPE* get_Settings)
  (ICoreWebView2*, ICoreWebView2Settings** settings) noexcept;
  void* reserved_4;
  // Only starts the navigation. It is called after the last script has been confirmed, since a
  // script added later would miss the first document.
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR uri) noexcept;
  void* reserved_6;
  // The handler runs before the navigation goes ahead, which is what lets it cancel through its
  // arguments.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
   EventToken* token) noexcept;
  void* reserved_8_to_26[19];
  // Asynchronous, with one completion for each script. The window counts these down and navigates
  // when none is left.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (ICoreWebView2*, LPCWSTR script,
   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) noexcept;
  void* reserved_28_to_42[15];
  // Stops whatever the view is loading, not one chosen navigation, so the window uses it only
  // where a finer refusal has failed.
  HRESULT(STDMETHODCALLTYPE* Stop)(ICoreWebView2*) noexcept;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* handler,
   EventToken* token) noexcept;
  void* reserved_45_to_54[10];
  // Registering the handler is not enough: the event is raised only for requests that match a
  // filter added through slot 57.
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler,
   EventToken* token) noexcept;
  void* reserved_56;
  // An asterisk in the URI pattern matches any run of characters. The scheme is part of the
  // pattern, so http and https are added as two filters.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (ICoreWebView2*, LPCWSTR uri, WebResourceContext context) noexcept;
  void* reserved_58_to_60[3];
};

// Covers 21 slots, 0 to 20. Changed settings take effect with the next navigation, so they are put
// in place before the first one.
struct ICoreWebView2SettingsVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2Settings);
  void* reserved_3_to_5[3];
  // Like the other setters here, takes a 4-byte BOOL, not a one-byte C++ bool; a bool argument
  // widens to it by itself.
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(ICoreWebView2Settings*, BOOL) noexcept;
  void* reserved_7_to_9[3];
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings*, BOOL) noexcept;
  void* reserved_11;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings*, BOOL) noexcept;
  void* reserved_13_to_15[3];
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings*, BOOL) noexcept;
  void* reserved_17;
  // Governs zooming by the user with the keyboard or mouse wheel; the only setting here whose
  // value comes from the window settings.
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings*, BOOL) noexcept;
  void* reserved_19_to_20[2];
};

// Covers 10 slots, 0 to 9. No deferral is declared, so the decision has to be made before the
// handler returns.
struct ICoreWebView2NavigationStartingEventArgsVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2NavigationStartingEventArgs);
  // The string is allocated by the callee with the COM task allocator, and the caller must free it
  // with CoTaskMemFree. The same holds for the other get_Uri methods.
  HRESULT(STDMETHODCALLTYPE* get_Uri)
  (ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri) noexcept;
  void* reserved_4_to_7[4];
  // Can itself fail, so the result matters: refuse_navigation falls back to Stop when it does.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)
  (ICoreWebView2NavigationStartingEventArgs*, BOOL cancel) noexcept;
  void* reserved_9;
};

// Covers 11 slots, 0 to 10. Unlike the navigation arguments, these offer a deferral, so a decision
// can outlast the handler.
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2NewWindowRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)
  (ICoreWebView2NewWindowRequestedEventArgs*, LPWSTR* uri) noexcept;
  void* reserved_4_to_5[2];
  HRESULT(STDMETHODCALLTYPE* put_Handled)
  (ICoreWebView2NewWindowRequestedEventArgs*, BOOL handled) noexcept;
  void* reserved_7_to_8[2];
  // The caller owns the returned reference. It must be taken while the handler runs, since the
  // request is settled once that returns without one.
  HRESULT(STDMETHODCALLTYPE* GetDeferral)
  (ICoreWebView2NewWindowRequestedEventArgs*, ICoreWebView2Deferral** deferral) noexcept;
  // An array of one has the same layout as a single pointer.
  void* reserved_10[1];
};

// Covers 8 slots, 0 to 7. A handler reads the request, has the environment build a response and
// sets it here.
struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2WebResourceRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2WebResourceRequest** request) noexcept;
  void* reserved_4;
  // Setting a response is what keeps a matched request from going on to the network.
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (ICoreWebView2WebResourceRequestedEventArgs*,
   ICoreWebView2WebResourceResponse* response) noexcept;
  HRESULT(STDMETHODCALLTYPE* GetDeferral)
  (ICoreWebView2WebResourceRequestedEventArgs*, ICoreWebView2Deferral** deferral) noexcept;
  void* reserved_7;
};

// Covers 10 slots, 0 to 9. Only the address is read; the method, headers and body of the request
// play no part.
struct ICoreWebView2WebResourceRequestVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2WebResourceRequest);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR* uri) noexcept;
  void* reserved_4_to_9[6];
};

// Covers 10 slots, 0 to 9. A response is filled in when it is created and then only handed on, so
// no method of its own is named, while Release is still needed.
struct ICoreWebView2WebResourceResponseVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2WebResourceResponse);
  void* reserved_3_to_9[7];
};

// An event deferral: the event's request waits until Complete.
struct ICoreWebView2DeferralVtbl {
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2Deferral);
  // Lets the waiting event go on. The window holds deferrals precisely so as not to call this.
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral*) noexcept;
};

// Implemented by us: the runtime reads the getters; the setters exist so that the getters sit
// in their slots, and they work.
struct ICoreWebView2EnvironmentOptionsVtbl {
  // Covers 11 slots, 0 to 10. None is reserved, because here the runtime is the caller and a gap
  // in our table would be a call through a bad pointer.
  ZELVARA_WV2_UNKNOWN_SLOTS(ICoreWebView2EnvironmentOptions);
  // The runtime takes over the returned string and frees it, so each string getter must hand out a
  // fresh copy from the COM task allocator.
  HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)
  (ICoreWebView2EnvironmentOptions*, LPWSTR* value) noexcept;
  HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)
  (ICoreWebView2EnvironmentOptions*, LPCWSTR value) noexcept;
  HRESULT(STDMETHODCALLTYPE* get_Language)
  (ICoreWebView2EnvironmentOptions*, LPWSTR* value) noexcept;
  HRESULT(STDMETHODCALLTYPE* put_Language)
  (ICoreWebView2EnvironmentOptions*, LPCWSTR value) noexcept;
  HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)
  (ICoreWebView2EnvironmentOptions*, LPWSTR* value) noexcept;
  HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)
  (ICoreWebView2EnvironmentOptions*, LPCWSTR value) noexcept;
  // Writes 4 bytes through the pointer, so the target must be a BOOL.
  HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)
  (ICoreWebView2EnvironmentOptions*, BOOL* allow) noexcept;
  HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)
  (ICoreWebView2EnvironmentOptions*, BOOL allow) noexcept;
};

// Handlers (implemented by us) have one method, Invoke, in slot 3.
#define ZELVARA_WV2_HANDLER(Name, ...)                               \
  struct Name##Vtbl {                                                \
    ZELVARA_WV2_UNKNOWN_SLOTS(Name);                                 \
    HRESULT(STDMETHODCALLTYPE* Invoke)(Name*, __VA_ARGS__) noexcept; \
  };                                                                 \
  struct Name {                                                      \
    const Name##Vtbl* lpVtbl;                                        \
  }

// Carries the outcome of starting the environment. The object is only lent for the call, so
// on_environment retains it before keeping it, after checking both the error and the pointer for
// null.
ZELVARA_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT error,
                    ICoreWebView2Environment* environment);
// Same contract as the environment's completion: check both arguments and retain the controller to
// keep it.
ZELVARA_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT error,
                    ICoreWebView2Controller* controller);
// The event arguments can be used without retaining them as long as the handler is running.
ZELVARA_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2* sender,
                    ICoreWebView2NavigationStartingEventArgs* args);
ZELVARA_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2NewWindowRequestedEventArgs* args);
ZELVARA_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2WebResourceRequestedEventArgs* args);
// The id names the added script for a later removal. on_script_added ignores it, as scripts stay
// for the life of the view.
ZELVARA_WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT error,
                    LPCWSTR id);

#undef ZELVARA_WV2_HANDLER

// A COM object begins with a pointer to its vtable, which is all a caller may know of it. Calls
// therefore name the object twice, as in view->lpVtbl->Stop(view). The vtable struct must already
// be declared under the pasted name.
#define ZELVARA_WV2_INTERFACE(Name) \
  struct Name {                     \
    const Name##Vtbl* lpVtbl;       \
  }
ZELVARA_WV2_INTERFACE(ICoreWebView2Environment);
ZELVARA_WV2_INTERFACE(ICoreWebView2Controller);
ZELVARA_WV2_INTERFACE(ICoreWebView2);
ZELVARA_WV2_INTERFACE(ICoreWebView2Settings);
ZELVARA_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs);
ZELVARA_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs);
ZELVARA_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs);
ZELVARA_WV2_INTERFACE(ICoreWebView2WebResourceRequest);
ZELVARA_WV2_INTERFACE(ICoreWebView2WebResourceResponse);
ZELVARA_WV2_INTERFACE(ICoreWebView2Deferral);
ZELVARA_WV2_INTERFACE(ICoreWebView2EnvironmentOptions);
#undef ZELVARA_WV2_INTERFACE
#undef ZELVARA_WV2_UNKNOWN_SLOTS

// Interface identifiers (Data4 holds the fourth group's two bytes, then the last group's six).
inline constexpr GUID iid_environment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID iid_controller{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID iid_web_view{
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID iid_settings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID iid_environment_options{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// Being inline, each identifier is one object across the program, so the pointers in iid_of are
// the same in every source file.
inline constexpr GUID iid_environment_completed_handler{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID iid_controller_completed_handler{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_navigation_starting_handler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID iid_new_window_requested_handler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID iid_web_resource_requested_handler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID iid_add_script_completed_handler{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// The interface identifier that belongs to each handler and to the options object.
template <typename Interface>
inline constexpr const GUID* iid_of = nullptr;
// The general template is null, so an interface without a specialization still compiles and yields
// a null pointer. A new handler type needs its own entry before code dereferences iid_of for it.
template <>
inline constexpr const GUID* iid_of<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> =
    &iid_environment_completed_handler;
template <>
inline constexpr const GUID* iid_of<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> =
    &iid_controller_completed_handler;
template <>
inline constexpr const GUID* iid_of<ICoreWebView2NavigationStartingEventHandler> =
    &iid_navigation_starting_handler;
template <>
inline constexpr const GUID* iid_of<ICoreWebView2NewWindowRequestedEventHandler> =
    &iid_new_window_requested_handler;
template <>
inline constexpr const GUID* iid_of<ICoreWebView2WebResourceRequestedEventHandler> =
    &iid_web_resource_requested_handler;
template <>
inline constexpr const GUID*
    iid_of<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> =
        &iid_add_script_completed_handler;
// The options object is in the table because this program implements it too, and so has to
// recognise its own identifier in QueryInterface.
template <>
inline constexpr const GUID* iid_of<ICoreWebView2EnvironmentOptions> = &iid_environment_options;

// Compares field by field instead of as raw memory, which keeps it usable in constant expressions
// such as a static_assert.
constexpr bool same_guid(const GUID& a, const GUID& b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

}  // namespace zelvara::shell::wv2
