// Pins every WebView2 ABI fact that our own declarations rely on: vtable slot of each method we
// call or implement, the size of each vtable, and each interface identifier, checked against
// the values published for the WebView2 SDK 1.0 interfaces. A wrong slot would not fail to
// compile or crash loudly; it would call a different method.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "shell/win32/com.h"
#include "shell/win32/options.h"
#include "shell/win32/webview2.h"

namespace zelvara::shell::win32 {
namespace {

using namespace wv2;

// This holds because a vtable struct contains nothing but function pointers, each as wide as
// void*. The total catches a method added or left out after the last slot that a SLOT line names:
// an environment vtable that lost its last entry would still pass its two SLOT checks but count 7
// instead of 8.
template <typename Vtbl>
constexpr std::size_t slot_count = sizeof(Vtbl) / sizeof(void*);

// A macro, because offsetof needs the member's name as a token and no function or template can
// take that. Dividing by the pointer size keeps the numbers the same on 32-bit and 64-bit builds:
// the fourth entry is at byte 12 or 24, and both give slot 3.
#define SLOT(Vtbl, method) (offsetof(Vtbl, method) / sizeof(void*))

// Slot numbers (0-2 are IUnknown) and total vtable sizes.
static_assert(SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller) == 3);
static_assert(SLOT(ICoreWebView2EnvironmentVtbl, CreateWebResourceResponse) == 4);
static_assert(slot_count<ICoreWebView2EnvironmentVtbl> == 8);

// Methods without a line of their own are still counted through the next one that has one.
// Dropping a single entry between MoveFocus (12) and NotifyParentWindowPositionChanged (23) would
// move the latter to 22 and stop the build.
static_assert(SLOT(ICoreWebView2ControllerVtbl, put_IsVisible) == 4);
static_assert(SLOT(ICoreWebView2ControllerVtbl, put_Bounds) == 6);
static_assert(SLOT(ICoreWebView2ControllerVtbl, MoveFocus) == 12);
static_assert(SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged) == 23);
static_assert(SLOT(ICoreWebView2ControllerVtbl, Close) == 24);
static_assert(SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2) == 25);
static_assert(slot_count<ICoreWebView2ControllerVtbl> == 26);

static_assert(SLOT(ICoreWebView2Vtbl, get_Settings) == 3);
static_assert(SLOT(ICoreWebView2Vtbl, Navigate) == 5);
static_assert(SLOT(ICoreWebView2Vtbl, add_NavigationStarting) == 7);
static_assert(SLOT(ICoreWebView2Vtbl, AddScriptToExecuteOnDocumentCreated) == 27);
static_assert(SLOT(ICoreWebView2Vtbl, Stop) == 43);
static_assert(SLOT(ICoreWebView2Vtbl, add_NewWindowRequested) == 44);
static_assert(SLOT(ICoreWebView2Vtbl, add_WebResourceRequested) == 55);
static_assert(SLOT(ICoreWebView2Vtbl, AddWebResourceRequestedFilter) == 57);
// Slots 58 to 60 follow the last method named above and are covered by this total alone.
static_assert(slot_count<ICoreWebView2Vtbl> == 61);

// Settings are getter and setter pairs from slot 3 on, so the setter of the nth property is in
// slot 2 + 2n: the second is 6, the eighth 18. Being off by one would reach a getter, which would
// take the BOOL passed by value for an address to write to.
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_IsWebMessageEnabled) == 6);
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_IsStatusBarEnabled) == 10);
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled) == 12);
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed) == 16);
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled) == 18);
static_assert(slot_count<ICoreWebView2SettingsVtbl> == 21);

static_assert(SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri) == 3);
static_assert(SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel) == 8);
static_assert(slot_count<ICoreWebView2NavigationStartingEventArgsVtbl> == 10);

// put_Handled comes before get_Handled here, unlike most property pairs.
static_assert(SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri) == 3);
// If the pair were declared in the usual order, put_Handled(TRUE) would go through slot 7, the
// getter, and hand it 1 as the address for its result.
static_assert(SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled) == 6);
static_assert(SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, GetDeferral) == 9);
static_assert(slot_count<ICoreWebView2NewWindowRequestedEventArgsVtbl> == 11);

static_assert(SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, get_Request) == 3);
static_assert(SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, put_Response) == 5);
// The slot of a method name belongs to its interface: GetDeferral is 6 here and 9 in the
// new-window arguments, so a number cannot be carried over from one table to the other.
static_assert(SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, GetDeferral) == 6);
static_assert(slot_count<ICoreWebView2WebResourceRequestedEventArgsVtbl> == 8);

static_assert(SLOT(ICoreWebView2WebResourceRequestVtbl, get_Uri) == 3);
static_assert(slot_count<ICoreWebView2WebResourceRequestVtbl> == 10);
static_assert(slot_count<ICoreWebView2WebResourceResponseVtbl> == 10);
static_assert(SLOT(ICoreWebView2DeferralVtbl, Complete) == 3);
static_assert(slot_count<ICoreWebView2DeferralVtbl> == 4);

// Our own object implements this table and the runtime calls into it, so every slot from 3 to 10
// is pinned, not just a chosen few.
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AdditionalBrowserArguments) == 3);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AdditionalBrowserArguments) == 4);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_Language) == 5);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_Language) == 6);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_TargetCompatibleBrowserVersion) == 7);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_TargetCompatibleBrowserVersion) == 8);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl,
                   get_AllowSingleSignOnUsingOSPrimaryAccount) == 9);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl,
                   put_AllowSingleSignOnUsingOSPrimaryAccount) == 10);
static_assert(slot_count<ICoreWebView2EnvironmentOptionsVtbl> == 11);

// Every handler: IUnknown, then Invoke in slot 3, nothing after it.
#define HANDLER_SHAPE(Name)                     \
  static_assert(SLOT(Name##Vtbl, Invoke) == 3); \
  static_assert(slot_count<Name##Vtbl> == 4)
// All handlers have the same shape, so these checks cannot tell two of them apart; the interface
// identifiers further down do that.
HANDLER_SHAPE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
HANDLER_SHAPE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
HANDLER_SHAPE(ICoreWebView2NavigationStartingEventHandler);
HANDLER_SHAPE(ICoreWebView2NewWindowRequestedEventHandler);
HANDLER_SHAPE(ICoreWebView2WebResourceRequestedEventHandler);
HANDLER_SHAPE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
#undef HANDLER_SHAPE

// By-value arguments: a RECT is 16 bytes, the event token 8, BOOL and enums 4.
static_assert(sizeof(RECT) == 16 && sizeof(EventToken) == 8 && sizeof(BOOL) == 4);
static_assert(sizeof(WebResourceContext) == 4 && sizeof(MoveFocusReason) == 4);

// Interface identifiers in their registry text form, parsed at compile time and compared with
// our GUID constants field by field.
constexpr unsigned hex_digit(char c) {
  // Reaching a throw during constant evaluation is a compile error, so a mistyped digit in an
  // identifier stops the build. Both letter cases are accepted.
  return c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                : throw "not a hex digit";
}
constexpr unsigned long hex(std::string_view text) {
  unsigned long value = 0;
  // Each digit moves the earlier ones up four bits: "4e92" runs through 4, 78 and 1257 to 20114.
  // Length is not checked here; callers pass at most 8 digits, which fit a 32-bit unsigned long.
  for (char c : text) value = value * 16 + hex_digit(c);
  return value;
}
constexpr GUID parse_guid(std::string_view text) {
  // The layout is 8-4-4-4-12 digits, 32 plus 4 dashes. The size is tested first so that the
  // indexing after it stays inside the text.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    throw "not a GUID";
  }
  // The first three groups are stored as whole numbers and the rest as single bytes in text order,
  // so only Data4 is filled byte by byte. The casts are needed because braces reject narrowing.
  GUID guid{static_cast<unsigned long>(hex(text.substr(0, 8))),
            static_cast<unsigned short>(hex(text.substr(9, 4))),
            static_cast<unsigned short>(hex(text.substr(14, 4))),
            {}};
  guid.Data4[0] = static_cast<unsigned char>(hex(text.substr(19, 2)));
  guid.Data4[1] = static_cast<unsigned char>(hex(text.substr(21, 2)));
  // The last group starts at character 24, after the dash at 23. The final round, i = 5, reads
  // characters 34 and 35 into Data4[7].
  for (std::size_t i = 0; i < 6; ++i) {
    guid.Data4[2 + i] = static_cast<unsigned char>(hex(text.substr(24 + 2 * i, 2)));
  }
  return guid;
}

static_assert(same_guid(iid_environment, parse_guid("b96d755e-0319-4e92-a296-23436f46a1fc")));
static_assert(same_guid(iid_controller, parse_guid("4d00c0d1-9434-4eb6-8078-8697a560334f")));
static_assert(same_guid(iid_web_view, parse_guid("76eceacb-0462-4d94-ac83-423a6793775e")));
static_assert(same_guid(iid_settings, parse_guid("e562e4f0-d7fa-43ac-8d71-c05150499f00")));
static_assert(same_guid(iid_environment_options,
                        parse_guid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5")));
static_assert(same_guid(iid_environment_completed_handler,
                        parse_guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d")));
static_assert(same_guid(iid_controller_completed_handler,
                        parse_guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c")));
static_assert(same_guid(iid_navigation_starting_handler,
                        parse_guid("9adbe429-f36d-432b-9ddc-f8881fbd76e3")));
static_assert(same_guid(iid_new_window_requested_handler,
                        parse_guid("d4c185fe-c81c-4989-97af-2d3fa7ab5651")));
static_assert(same_guid(iid_web_resource_requested_handler,
                        parse_guid("ab00b74c-15f1-4646-80e8-e76341d25d71")));
static_assert(same_guid(iid_add_script_completed_handler,
                        parse_guid("b99369f3-9b11-47b5-bc6f-8e7895fcea17")));
// The comparison itself must see a difference in the last byte.
static_assert(!same_guid(iid_environment, parse_guid("b96d755e-0319-4e92-a296-23436f46a1fd")));

// ICoreWebView2EnvironmentOptions2: a separate interface that our options object does not offer.
constexpr GUID options2_iid = parse_guid("ff85c98a-1ba7-4a6b-90c8-2b752c89e9e2");

// The runtime holds our handlers by reference count and finds them by QueryInterface.
template <typename Interface>
void expect_com_identity(const GUID& own_iid) {
  // The count is compared with a baseline rather than zero, so handlers of this type that are
  // alive elsewhere do not matter.
  const long before = HandlerFor<Interface>::live_count();
  {
    // The generic lambda accepts whatever arguments the interface's Invoke has, so one helper
    // serves every handler type.
    auto handler = make_handler<Interface>([](auto...) { return S_OK; });
    Interface* raw = handler.get();
    EXPECT_EQ(HandlerFor<Interface>::live_count(), before + 1);
    for (const GUID* iid : {&IID_IUnknown, &own_iid}) {
      void* out = nullptr;
      // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
      // interfaces are still checked.
      ASSERT_EQ(raw->lpVtbl->QueryInterface(raw, *iid, &out), S_OK);
      EXPECT_EQ(out, raw);
      // A successful query must add a reference, taking the count from 1 to 2, and this gives it
      // back. Without that reference, Release would return 0 and the object would be gone while
      // handler still points to it.
      EXPECT_EQ(raw->lpVtbl->Release(raw), 1u);
    }
    // Starting from a non-null value proves that the refusal itself clears the result.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(raw->lpVtbl->QueryInterface(raw, iid_web_view, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(raw->lpVtbl->QueryInterface(raw, own_iid, nullptr), E_POINTER);
    // Getting exactly 2 also shows that the two failed queries above left no reference behind.
    EXPECT_EQ(raw->lpVtbl->AddRef(raw), 2u);
    EXPECT_EQ(raw->lpVtbl->Release(raw), 1u);
  }
  EXPECT_EQ(HandlerFor<Interface>::live_count(), before);
}

TEST(WebView2Handlers, AnswerQueryInterfaceAndDieWithTheirLastReference) {
  expect_com_identity<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      iid_environment_completed_handler);
  expect_com_identity<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      iid_controller_completed_handler);
  expect_com_identity<ICoreWebView2NavigationStartingEventHandler>(iid_navigation_starting_handler);
  expect_com_identity<ICoreWebView2NewWindowRequestedEventHandler>(
      iid_new_window_requested_handler);
  expect_com_identity<ICoreWebView2WebResourceRequestedEventHandler>(
      iid_web_resource_requested_handler);
  expect_com_identity<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      iid_add_script_completed_handler);
}

TEST(WebView2Handlers, InvokeForwardsArgumentsAndStopsExceptions) {
  HRESULT seen_error = S_OK;
  const wchar_t* seen_id = nullptr;
  auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&](HRESULT error, LPCWSTR id) {
        // Both variables start with values other than those passed in, so a call that never
        // arrives is noticed.
        seen_error = error;
        seen_id = id;
        // S_FALSE differs from the usual S_OK, so the check on Invoke shows that the callback's
        // own result is passed on.
        return S_FALSE;
      });
  EXPECT_EQ(handler->lpVtbl->Invoke(handler.get(), E_ABORT, L"script-1"), S_FALSE);
  EXPECT_EQ(seen_error, E_ABORT);
  // The saved pointer can still be read after Invoke because it refers to a string literal.
  EXPECT_STREQ(seen_id, L"script-1");

  // An int is thrown because a handler for std::exception alone would miss it. The return type is
  // spelled out since a body that only throws would be deduced as void.
  auto throwing = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [](HRESULT, ICoreWebView2Controller*) -> HRESULT { throw 42; });
  EXPECT_EQ(throwing->lpVtbl->Invoke(throwing.get(), S_OK, nullptr), E_UNEXPECTED);
}

std::wstring take(LPWSTR text) {
  // Building a wstring from a null pointer is undefined, so null becomes a visible marker that
  // fails the comparison. The caller owns the getter's string, hence the copy before the free;
  // CoTaskMemFree accepts null.
  std::wstring copy = text != nullptr ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

TEST(EnvironmentOptions, GettersAnswerCoTaskMemStringsInTheirSlots) {
  const long before = live_environment_options();
  {
    auto options = make_environment_options(default_browser_arguments, L"138.0.3351.48");
    ICoreWebView2EnvironmentOptions* o = options.get();
    LPWSTR text = nullptr;
    ASSERT_EQ(o->lpVtbl->get_AdditionalBrowserArguments(o, &text), S_OK);
    // The text is written out instead of reusing default_browser_arguments, so a change to that
    // constant has to be made here too.
    EXPECT_EQ(take(text), L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
    ASSERT_EQ(o->lpVtbl->get_TargetCompatibleBrowserVersion(o, &text), S_OK);
    EXPECT_EQ(take(text), L"138.0.3351.48");
    // Unset strings come back as null with S_OK.
    text = reinterpret_cast<LPWSTR>(1);
    // The preset pointer value 1 shows that the getter really writes null and does not just leave
    // the variable alone.
    ASSERT_EQ(o->lpVtbl->get_Language(o, &text), S_OK);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(o->lpVtbl->put_Language(o, L"de-DE"), S_OK);
    ASSERT_EQ(o->lpVtbl->get_Language(o, &text), S_OK);
    EXPECT_EQ(take(text), L"de-DE");

    // A BOOL is four bytes: the getter must overwrite all of them.
    BOOL allow = static_cast<BOOL>(0x7F7F7F7F);
    ASSERT_EQ(o->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(o, &allow), S_OK);
    // A getter that wrote only one byte would leave 0x7F7F7F00 here, which is not FALSE. The later
    // TRUE check could not reveal that, since the variable is already zero by then.
    EXPECT_EQ(allow, FALSE);
    ASSERT_EQ(o->lpVtbl->put_AllowSingleSignOnUsingOSPrimaryAccount(o, TRUE), S_OK);
    ASSERT_EQ(o->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(o, &allow), S_OK);
    EXPECT_EQ(allow, TRUE);
    EXPECT_EQ(o->lpVtbl->get_Language(o, nullptr), E_POINTER);

    void* out = nullptr;
    ASSERT_EQ(o->lpVtbl->QueryInterface(o, iid_environment_options, &out), S_OK);
    EXPECT_EQ(out, o);
    // Gives back the reference from the query; otherwise the object would outlive the scope and
    // the last count would be one too high.
    o->lpVtbl->Release(o);
    EXPECT_EQ(o->lpVtbl->QueryInterface(o, options2_iid, &out), E_NOINTERFACE);
    // The earlier query left the object's address in out, so null here means the refused query
    // cleared it.
    EXPECT_EQ(out, nullptr);
    // The object is still alive after the Release above, and no call so far has created a second
    // one.
    EXPECT_EQ(live_environment_options(), before + 1);
  }
  EXPECT_EQ(live_environment_options(), before);
}

}  // namespace
}  // namespace zelvara::shell::win32
