// The stand-in runtime's web view: just enough environment, controller, web view and settings
// objects for the shell to build its window, plus a scripted page that raises the events the
// shell listens to. Everything the shell does to these objects, and every answer it gives, is
// written to the log, one "key=value" line each; the last step closes the window.
//
// ZELVARA_FAKE_RUNTIME_NAVIGATIONS and ZELVARA_FAKE_RUNTIME_NEW_WINDOWS hold space-separated
// addresses that the "page" navigates to or opens as new windows, after the first document.
// Each may carry faults after a "!": comma-separated names of runtime calls that fail with
// E_FAIL while it runs, each on every call or, as "name:N", on the first N calls. The names:
// put_cancel, get_request, request_uri (the request's get_Uri), create_response, put_response;
// put_handled and new_window_deferral (the new-window request's GetDeferral).
//
// A local asset request ends as the runtime would end it: with the response the shell set;
// held, while the shell keeps a deferral it has not completed; otherwise sent to the network.
// A new-window request likewise: handled (no window), held, or opened in a window of its own.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

#include "fake_runtime.h"
#include "shell/win32/webview2.h"

using namespace zelvara::shell::wv2;

namespace {

// Reads into a fixed buffer. An unset variable gives length 0, and a value too long for 4096
// characters makes the call return the size it needs, which is not below 4096. Both cases come
// back as an empty string, so the caller then has no words to run.
std::wstring environment_text(const wchar_t* name) {
  wchar_t buffer[4096] = L"";
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  return std::wstring(buffer, length < 4096 ? length : 0);
}

// Stream extraction skips runs of whitespace, so repeated or trailing spaces yield no empty words,
// and an empty text yields an empty vector.
std::vector<std::wstring> words(const std::wstring& text) {
  std::wistringstream in(text);
  std::vector<std::wstring> out;
  for (std::wstring word; in >> word;) out.push_back(word);
  return out;
}

// The faults of the navigation under way.
struct Fault {
  // Compared exactly with the name that a call passes to fails(), so a misspelt fault never fires.
  std::wstring name;
  // Counts down to 0 as failures are used up; at 0 the entry stays in the list but no longer
  // matches.
  long remaining;  // -1: every call
};
// Shared by the objects below: visit and open_new_window fill it before they invoke the shell's
// handler and clear it when they finish, and the calls the shell makes in between consult it
// through fails().
std::vector<Fault> faults;

// Replaces the whole list, so nothing carries over from the previous word. For example,
// "put_cancel:2,get_request" becomes {put_cancel, 2} and {get_request, -1}: two failing calls of
// the first and a failure on every call of the second. An empty text leaves no faults.
void set_faults(const std::wstring& list) {
  faults.clear();
  std::wstring text = list;
  // Commas become spaces so that words() can do the splitting.
  for (wchar_t& c : text) {
    if (c == L',') c = L' ';
  }
  for (const std::wstring& word : words(text)) {
    const std::size_t colon = word.find(L':');
    // Without a colon, substr(0, npos) takes the whole word as the name. A colon with no digits
    // after it parses as 0, which is a fault that never fires.
    faults.push_back({word.substr(0, colon), colon == std::wstring::npos
                                                 ? -1
                                                 : std::wcstol(&word[colon + 1], nullptr, 10)});
  }
}

// Whether the call `name` fails now; each failure is logged.
bool fails(const wchar_t* name) {
  // A spent entry is skipped rather than ending the search, so a later entry of the same name can
  // still apply: "put_cancel:1,put_cancel:1" fails two calls. The count drops only when a failure
  // is actually handed out.
  for (Fault& fault : faults) {
    if (fault.name != name || fault.remaining == 0) continue;
    if (fault.remaining > 0) --fault.remaining;
    fake_log(L"fault=" + fault.name);
    return true;
  }
  return false;
}

// Set by the controller's Close: the shell's web view is gone.
bool view_closed = false;

// The copy comes from the COM task allocator because ownership passes to the caller of the getter,
// who frees it with CoTaskMemFree. The extra character in the size is the terminating null.
LPWSTR co_task_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// A reference-counted object implementing one interface; QueryInterface answers only
// IUnknown, since the shell asks for nothing else.
template <typename Interface, typename Self>
struct Object : Interface {
  // Starts at 1: whoever creates the object owns that first reference and must either release it
  // or hand it to the caller through an out parameter.
  std::atomic<ULONG> references{1};
  // Gets from the interface pointer that a table function receives back to the object holding the
  // state. The cast is valid because Self derives from Interface through this template.
  static Self* self(Interface* iface) { return static_cast<Self*>(iface); }
  static HRESULT STDMETHODCALLTYPE query(Interface* iface, REFIID riid, void** out) noexcept {
    // Any other interface is refused with a null out pointer, as COM requires, and leaves the
    // count alone; a successful query hands the caller a reference of its own.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = iface;
      add_ref(iface);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* iface) noexcept {
    return ++self(iface)->references;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* iface) noexcept {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    // Deleting through Self runs the concrete type's destructor without needing a virtual one, and
    // that is where nested references are dropped.
    const ULONG left = --self(iface)->references;
    if (left == 0) delete self(iface);
    return left;
  }
};

// Nothing is stored: a setter's whole effect is its "setting.<name>=" log line, which put() writes
// for all of them.
struct Settings : Object<ICoreWebView2Settings, Settings> {
  static HRESULT STDMETHODCALLTYPE put(const wchar_t* name, BOOL value) {
    fake_log(std::wstring(L"setting.") + name + L"=" + (value ? L"1" : L"0"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE web_message(ICoreWebView2Settings*, BOOL v) noexcept {
    return put(L"IsWebMessageEnabled", v);
  }
  static HRESULT STDMETHODCALLTYPE status_bar(ICoreWebView2Settings*, BOOL v) noexcept {
    return put(L"IsStatusBarEnabled", v);
  }
  static HRESULT STDMETHODCALLTYPE dev_tools(ICoreWebView2Settings*, BOOL v) noexcept {
    return put(L"AreDevToolsEnabled", v);
  }
  static HRESULT STDMETHODCALLTYPE host_objects(ICoreWebView2Settings*, BOOL v) noexcept {
    return put(L"AreHostObjectsAllowed", v);
  }
  static HRESULT STDMETHODCALLTYPE zoom(ICoreWebView2Settings*, BOOL v) noexcept {
    return put(L"IsZoomControlEnabled", v);
  }
  // The table is filled by position, so its entries must stay in the order of the structure in
  // webview2.h. Those written {} are null: if the shell starts using another setting, its entry
  // needs a function here first.
  static constexpr ICoreWebView2SettingsVtbl vtbl{
      &query,     &add_ref, &release,      {}, &web_message, {}, &status_bar, {},
      &dev_tools, {},       &host_objects, {}, &zoom,        {}};
  Settings() { lpVtbl = &vtbl; }
};

// Holds what create_response was given. The shell only passes the object on to put_response; visit
// reads the fields directly to write the "resource=" line.
struct Response : Object<ICoreWebView2WebResourceResponse, Response> {
  static constexpr ICoreWebView2WebResourceResponseVtbl vtbl{&query, &add_ref, &release, {}};
  int status = 0;
  std::wstring reason, headers;
  std::size_t body_size = 0;
  Response() { lpVtbl = &vtbl; }
};

struct Request : Object<ICoreWebView2WebResourceRequest, Request> {
  static HRESULT STDMETHODCALLTYPE get_uri(ICoreWebView2WebResourceRequest* r,
                                           LPWSTR* out) noexcept {
    // The fault leaves the out pointer null, so a caller that frees it regardless does no harm.
    if (fails(L"request_uri")) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = co_task_copy(self(r)->uri);
    return S_OK;
  }
  static constexpr ICoreWebView2WebResourceRequestVtbl vtbl{
      &query, &add_ref, &release, &get_uri, {}};
  std::wstring uri;
  explicit Request(std::wstring u) : uri(std::move(u)) { lpVtbl = &vtbl; }
};

// Logs when the last reference goes, whether it was completed and whether the web view was
// closed by then.
struct Deferral : Object<ICoreWebView2Deferral, Deferral> {
  static HRESULT STDMETHODCALLTYPE complete(ICoreWebView2Deferral* d) noexcept {
    // Only marks the deferral. Nothing is resumed: the flag is read by held() and outcome() when
    // the handler has returned, and by the destructor's log line.
    self(d)->completed = true;
    return S_OK;
  }
  static constexpr ICoreWebView2DeferralVtbl vtbl{&query, &add_ref, &release, &complete};
  std::wstring name;
  bool completed = false;
  // Keeps its own copy of the name, since the shell may hold the deferral after the event
  // arguments it came from have been destroyed.
  explicit Deferral(std::wstring n) : name(std::move(n)) { lpVtbl = &vtbl; }
  // Runs when both the event arguments and the shell have let go. A deferral the shell keeps past
  // the end of the event is therefore logged later, and closed=1 shows that the controller's Close
  // came first.
  ~Deferral() {
    fake_log(L"deferral.released=" + name + L" completed=" + (completed ? L"1" : L"0") +
             L" closed=" + (view_closed ? L"1" : L"0"));
  }
};

// The event arguments own one reference each to the request, the response once set, and the
// deferral once asked for. visit creates the object, lets the handler act on it and then reads the
// result from its fields.
struct ResourceArgs : Object<ICoreWebView2WebResourceRequestedEventArgs, ResourceArgs> {
  static HRESULT STDMETHODCALLTYPE get_request(ICoreWebView2WebResourceRequestedEventArgs* a,
                                               ICoreWebView2WebResourceRequest** out) noexcept {
    if (fails(L"get_request")) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = self(a)->request;
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_response(ICoreWebView2WebResourceRequestedEventArgs* a,
                                                ICoreWebView2WebResourceResponse* r) noexcept {
    // A failing call returns before touching the response, so one set earlier stays in place.
    if (fails(L"put_response")) return E_FAIL;
    // The new response gains its reference before the old one loses its own; in the other order,
    // setting the same object twice could destroy it in between. A null response simply clears the
    // field.
    if (r != nullptr) r->lpVtbl->AddRef(r);
    if (self(a)->response != nullptr) self(a)->response->lpVtbl->Release(self(a)->response);
    self(a)->response = r;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(ICoreWebView2WebResourceRequestedEventArgs* a,
                                                ICoreWebView2Deferral** out) noexcept {
    // Created on first use and then shared by later calls. The initial reference stays with these
    // arguments and the caller gets another, which is what lets held() tell from the count whether
    // the shell still has one.
    if (self(a)->deferral == nullptr) self(a)->deferral = new Deferral(self(a)->name);
    *out = self(a)->deferral;
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  }
  static constexpr ICoreWebView2WebResourceRequestedEventArgsVtbl vtbl{
      &query, &add_ref, &release, &get_request, {}, &put_response, &get_deferral, {}};
  // Whether the shell holds the request back: it has the deferral and has not completed it.
  bool held() const {
    // One reference is the arguments' own, so a count above 1 means the shell kept its copy. After
    // GetDeferral the count is 2 and the request is held; if the shell releases without
    // completing, it is 1 and the request counts as sent to the network.
    return deferral != nullptr && deferral->references > 1 && !deferral->completed;
  }
  std::wstring name;  // the navigation's word, faults included
  ICoreWebView2WebResourceRequest* request;
  ICoreWebView2WebResourceResponse* response = nullptr;
  Deferral* deferral = nullptr;
  // The new Request's initial reference is adopted here and given up in the destructor.
  ResourceArgs(const std::wstring& uri, std::wstring n)
      : name(std::move(n)), request(new Request(uri)) {
    lpVtbl = &vtbl;
  }
  ~ResourceArgs() {
    request->lpVtbl->Release(request);
    if (response != nullptr) response->lpVtbl->Release(response);
    if (deferral != nullptr) deferral->lpVtbl->Release(deferral);
  }
};

struct NavigationArgs : Object<ICoreWebView2NavigationStartingEventArgs, NavigationArgs> {
  static HRESULT STDMETHODCALLTYPE get_uri(ICoreWebView2NavigationStartingEventArgs* a,
                                           LPWSTR* out) noexcept {
    *out = co_task_copy(self(a)->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_cancel(ICoreWebView2NavigationStartingEventArgs* a,
                                              BOOL cancel) noexcept {
    // On a fault the cancel flag keeps its old value, FALSE unless an earlier call set it, so
    // visit lets the navigation go ahead.
    if (fails(L"put_cancel")) return E_FAIL;
    self(a)->cancel = cancel;
    return S_OK;
  }
  static constexpr ICoreWebView2NavigationStartingEventArgsVtbl vtbl{
      &query, &add_ref, &release, &get_uri, {}, &put_cancel, {}};
  std::wstring uri;
  // Read by visit once the handler has returned; FALSE means that a handler which does nothing
  // allows the navigation.
  BOOL cancel = FALSE;
  explicit NavigationArgs(std::wstring u) : uri(std::move(u)) { lpVtbl = &vtbl; }
};

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgs, NewWindowArgs> {
  static HRESULT STDMETHODCALLTYPE get_uri(ICoreWebView2NewWindowRequestedEventArgs* a,
                                           LPWSTR* out) noexcept {
    *out = co_task_copy(self(a)->uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_handled(ICoreWebView2NewWindowRequestedEventArgs* a,
                                               BOOL handled) noexcept {
    if (fails(L"put_handled")) return E_FAIL;
    self(a)->handled = handled;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_deferral(ICoreWebView2NewWindowRequestedEventArgs* a,
                                                ICoreWebView2Deferral** out) noexcept {
    // Unlike the deferral of a resource request, this one can be made to fail, and then no
    // Deferral object is created by the call.
    if (fails(L"new_window_deferral")) {
      *out = nullptr;
      return E_FAIL;
    }
    // Same sharing as in ResourceArgs: one reference stays here, so outcome() can recognise the
    // shell's by a count above 1.
    if (self(a)->deferral == nullptr) self(a)->deferral = new Deferral(self(a)->name);
    *out = self(a)->deferral;
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  }
  static constexpr ICoreWebView2NewWindowRequestedEventArgsVtbl vtbl{
      &query, &add_ref, &release, &get_uri, {}, &put_handled, {}, &get_deferral, {}};
  // The runtime's answer when the handler has returned: no window for a handled request, none
  // yet while the shell keeps a deferral it has not completed, else a window of its own.
  const wchar_t* outcome() const {
    // Handled is tested first, so a request marked handled counts as such even while a deferral is
    // outstanding. With put_handled failing and no deferral kept, the result is "opened".
    if (handled) return L"handled";
    if (deferral != nullptr && deferral->references > 1 && !deferral->completed) return L"held";
    return L"opened";
  }
  std::wstring uri;
  std::wstring name;  // the request's word, faults included
  BOOL handled = FALSE;
  Deferral* deferral = nullptr;
  NewWindowArgs(std::wstring u, std::wstring n) : uri(std::move(u)), name(std::move(n)) {
    lpVtbl = &vtbl;
  }
  ~NewWindowArgs() {
    if (deferral != nullptr) deferral->lpVtbl->Release(deferral);
  }
};

// Declared ahead because WebView points to its environment, while Environment's own code needs
// Controller and WebView to be complete.
struct Environment;

// Stores the shell's event handlers and plays the runtime's side of each event: visit and
// open_new_window invoke the handlers directly, on the calling thread, and log what came of it.
struct WebView : Object<ICoreWebView2, WebView> {
  // Makes a new object per call and gives its only reference to the caller.
  static HRESULT STDMETHODCALLTYPE get_settings(ICoreWebView2*,
                                                ICoreWebView2Settings** out) noexcept {
    *out = new Settings();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2* v, LPCWSTR uri) noexcept;
  // Ends the navigation and the requests under way.
  static HRESULT STDMETHODCALLTYPE stop(ICoreWebView2* v) noexcept {
    // Only sets a flag, which visit checks after the navigation handler and again after the
    // resource handler.
    self(v)->stopped = true;
    return S_OK;
  }
  template <typename Handler>
  static void keep(Handler*& slot, Handler* handler, EventToken* token) {
    // The web view holds its own reference to the handler until release_handlers, so the shell may
    // drop its copy right after registering.
    handler->lpVtbl->AddRef(handler);
    slot = handler;
    token->value = 1;
  }
  static HRESULT STDMETHODCALLTYPE add_navigation(ICoreWebView2* v,
                                                  ICoreWebView2NavigationStartingEventHandler* h,
                                                  EventToken* t) noexcept {
    keep(self(v)->navigation, h, t);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  add_script(ICoreWebView2* v, LPCWSTR script,
             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) noexcept {
    const std::wstring text = script;
    fake_log(
        L"script.defines_target_url=" +
        std::wstring(text.find(L"__ZELVARA_TARGET_URL__") != std::wstring::npos ? L"1" : L"0"));
    // Set by navigate, so 0 here means the script was registered too late for the first document.
    fake_log(L"script.before_navigate=" + std::wstring(self(v)->navigated ? L"0" : L"1"));
    // Completes inside the call: the shell's handler has already run when this function returns to
    // it.
    h->lpVtbl->Invoke(h, S_OK, L"script-1");
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_new_window(ICoreWebView2* v,
                                                  ICoreWebView2NewWindowRequestedEventHandler* h,
                                                  EventToken* t) noexcept {
    keep(self(v)->new_window, h, t);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_resource(ICoreWebView2* v,
                                                ICoreWebView2WebResourceRequestedEventHandler* h,
                                                EventToken* t) noexcept {
    keep(self(v)->resource, h, t);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_filter(ICoreWebView2*, LPCWSTR uri,
                                              WebResourceContext context) noexcept {
    // The filter is logged and not applied. Which addresses raise the resource event is decided by
    // the test in visit, so a changed filter shows up in the log but not in the page's behaviour.
    fake_log(L"filter=" + std::wstring(uri) + L" context=" + std::to_wstring(context));
    return S_OK;
  }
  static constexpr ICoreWebView2Vtbl vtbl{
      &query,      &add_ref, &release, &get_settings,   {}, &navigate,     {}, &add_navigation, {},
      &add_script, {},       &stop,    &add_new_window, {}, &add_resource, {}, &add_filter,     {}};

  // The page: a navigation asks the hook first; a document the shell serves is requested
  // from it when the navigation goes ahead.
  void visit(const std::wstring& word);
  void open_new_window(const std::wstring& word);
  // Called from the controller's Close and again from the destructor. Clearing each slot makes the
  // second call do nothing, and visit and open_new_window treat a null slot as an event with no
  // listener.
  void release_handlers() {
    for (IUnknown** slot :
         {reinterpret_cast<IUnknown**>(&navigation), reinterpret_cast<IUnknown**>(&new_window),
          reinterpret_cast<IUnknown**>(&resource)}) {
      if (*slot != nullptr) (*slot)->Release();
      *slot = nullptr;
    }
  }

  Environment* environment = nullptr;
  // The shell's window, used to measure the client area in put_bounds and inspected, then closed,
  // by run_page.
  HWND parent = nullptr;
  bool navigated = false;
  bool stopped = false;
  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
  WebView() { lpVtbl = &vtbl; }
  ~WebView() { release_handlers(); }
};

struct Controller : Object<ICoreWebView2Controller, Controller> {
  static HRESULT STDMETHODCALLTYPE put_visible(ICoreWebView2Controller*, BOOL) noexcept {
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_bounds(ICoreWebView2Controller* c, RECT bounds) noexcept {
    // A client rectangle starts at 0,0, so right and bottom are its width and height. Logging both
    // sizes on one line lets a test compare them.
    RECT client{};
    GetClientRect(self(c)->view->parent, &client);
    fake_log(L"bounds=" + std::to_wstring(bounds.right - bounds.left) + L"x" +
             std::to_wstring(bounds.bottom - bounds.top) + L" client=" +
             std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE move_focus(ICoreWebView2Controller* c,
                                              MoveFocusReason reason) noexcept {
    // Only the first focus request is logged, which keeps the log the same however often the
    // window is activated.
    if (!self(c)->focused) fake_log(L"focus=" + std::to_wstring(reason));
    self(c)->focused = true;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE moved(ICoreWebView2Controller*) noexcept { return S_OK; }
  static HRESULT STDMETHODCALLTYPE close(ICoreWebView2Controller* c) noexcept {
    // A repeated Close adds no second log line.
    if (!self(c)->closed) fake_log(L"controller.close=1");
    self(c)->closed = true;
    // Set before the handlers go, so that a deferral destroyed along with one of them is already
    // logged with closed=1.
    view_closed = true;
    self(c)->view->release_handlers();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_web_view(ICoreWebView2Controller* c,
                                                ICoreWebView2** out) noexcept {
    *out = self(c)->view;
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  }
  static constexpr ICoreWebView2ControllerVtbl vtbl{
      &query, &add_ref,    &release, {},     &put_visible, {},           &put_bounds,
      {},     &move_focus, {},       &moved, &close,       &get_web_view};
  // Made with the controller, which keeps the initial reference until its destructor. The view
  // outlives the controller if the shell still holds the reference it got from get_web_view.
  WebView* view = new WebView();
  bool closed = false;
  bool focused = false;
  Controller() { lpVtbl = &vtbl; }
  ~Controller() { view->lpVtbl->Release(view); }
};

struct Environment : Object<ICoreWebView2Environment, Environment> {
  static HRESULT STDMETHODCALLTYPE
  create_controller(ICoreWebView2Environment* e, HWND parent,
                    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept {
    // The view's fields are set before the handler is invoked, because the shell may size the view
    // or navigate from inside that handler, and put_bounds reads the parent window.
    auto* controller = new Controller();
    controller->view->environment = self(e);
    controller->view->parent = parent;
    // Answers at once, inside the call. fake_complete arms the allocation failure if the
    // "controller" step was chosen and logs the handler's result, so that result is not returned
    // here.
    fake_complete(L"controller", handler, S_OK, static_cast<ICoreWebView2Controller*>(controller));
    // Gives up the creation reference. The controller stays alive only if the shell took one of
    // its own during the handler; otherwise it is destroyed here, together with its view unless
    // that is referenced elsewhere.
    controller->lpVtbl->Release(controller);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE
  create_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                  LPCWSTR headers, ICoreWebView2WebResourceResponse** out) noexcept {
    if (fails(L"create_response")) {
      *out = nullptr;
      return E_FAIL;
    }
    auto* response = new Response();
    response->status = status;
    response->reason = reason != nullptr ? reason : L"";
    response->headers = headers != nullptr ? headers : L"";
    // Only the stream's size is wanted, so its content is not read. STATFLAG_NONAME keeps Stat
    // from allocating a name that would have to be freed. With no stream, or if Stat fails, the
    // body size stays 0.
    STATSTG stat{};
    if (content != nullptr && SUCCEEDED(content->Stat(&stat, STATFLAG_NONAME))) {
      response->body_size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    }
    *out = response;
    return S_OK;
  }
  static constexpr ICoreWebView2EnvironmentVtbl vtbl{
      &query, &add_ref, &release, &create_controller, &create_response, {}};
  Environment() { lpVtbl = &vtbl; }
};

// Plays one navigation from start to end. The word "page!put_cancel:1" splits into the address
// "page" and the fault list "put_cancel:1"; the log lines carry the whole word, so the same
// address can be tried with different faults and still be told apart.
void WebView::visit(const std::wstring& word) {
  const std::size_t mark = word.find(L'!');
  const std::wstring uri = word.substr(0, mark);
  set_faults(mark == std::wstring::npos ? L"" : word.substr(mark + 1));
  // Reset for each navigation, so a Stop during an earlier one does not count against this one.
  stopped = false;
  auto* args = new NavigationArgs(uri);
  if (navigation != nullptr) navigation->lpVtbl->Invoke(navigation, this, args);
  fake_log(L"navigation=" + word + L" cancel=" + (args->cancel ? L"1" : L"0") +
           (stopped ? L" stopped=1" : L""));
  // Stopping inside the handler has the same effect as cancelling: no document is requested. The
  // log line above keeps the two apart.
  const bool go = !args->cancel && !stopped;
  args->lpVtbl->Release(args);
  const std::wstring local = L"://zelvara.localhost/";
  // The text sought begins at "://", so it matches whatever the scheme. Other addresses end here,
  // as nothing is really loaded, and so does a local one when no resource handler is registered.
  if (!go || uri.find(local) == std::wstring::npos || resource == nullptr) {
    // Cleared on this way out too, or the faults would hit calls the shell makes after the
    // navigation.
    faults.clear();
    return;
  }
  auto* request = new ResourceArgs(uri, word);
  resource->lpVtbl->Invoke(resource, this, request);
  std::wstring outcome;
  // The cast down to Response relies on the shell passing only objects made by create_response. A
  // response wins over a deferral: held() is asked only when none was set.
  if (auto* response = static_cast<Response*>(request->response)) {
    std::wstring headers = response->headers;
    // Header lines are joined so that the log entry stays on one line; a carriage return and line
    // feed pair becomes "||".
    for (auto& c : headers) {
      if (c == L'\r') c = L'|';
      if (c == L'\n') c = L'|';
    }
    outcome = L"status=" + std::to_wstring(response->status) + L" " + response->reason + L" body=" +
              std::to_wstring(response->body_size) + L" headers=" + headers;
  } else {
    outcome = request->held() ? L"held" : L"network";
  }
  fake_log(L"resource=" + word + L" " + outcome + (stopped ? L" stopped=1" : L""));
  // Drops the arguments' references. A deferral the shell still holds survives this and logs its
  // release later; by then the faults are cleared, so calls made on a held request no longer fail.
  request->lpVtbl->Release(request);
  faults.clear();
}

// Works as visit does, with the same split at "!" and the same clearing of faults, but there is a
// single event. With no handler registered the arguments stay untouched and the outcome is
// "opened".
void WebView::open_new_window(const std::wstring& word) {
  const std::size_t mark = word.find(L'!');
  set_faults(mark == std::wstring::npos ? L"" : word.substr(mark + 1));
  auto* args = new NewWindowArgs(word.substr(0, mark), word);
  if (new_window != nullptr) new_window->lpVtbl->Invoke(new_window, this, args);
  fake_log(L"new_window=" + word + L" " + args->outcome());
  args->lpVtbl->Release(args);
  faults.clear();
}

// The page runs later, from the message loop, like a real page.
constexpr UINT_PTR page_timer = 0x5A;
// Carries the view to run_page, since a timer callback receives no pointer of our own. navigate
// sets it before starting the timer.
WebView* page_view = nullptr;

void CALLBACK run_page(HWND, UINT, UINT_PTR timer, DWORD) noexcept {
  // A timer repeats until killed, so this makes the page run once. The id must be the one passed
  // in: for a timer without a window, SetTimer picks its own id and need not use page_timer.
  KillTimer(nullptr, timer);
  WebView* view = page_view;
  if (view == nullptr) return;
  HWND window = view->parent;
  wchar_t title[64] = L"";
  GetWindowTextW(window, title, 64);
  fake_log(std::wstring(L"window.title=") + title);
  // The comparison is logged as 1 or 0, so the log shows whether an icon is set and not its
  // handle, which would differ from run to run.
  fake_log(L"window.small_icon=" +
           std::to_wstring(SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0));
  fake_log(L"window.big_icon=" +
           std::to_wstring(SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0));
  fake_log(L"window.class_icon=" + std::to_wstring(GetClassLongPtrW(window, GCLP_HICON) != 0));
  // The smallest client area the user can drag the window to: the minimum tracking size less
  // the frame around the client area.
  MINMAXINFO limits{};
  // Sent straight to the window procedure, which fills in the limits it would enforce during a
  // drag.
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  // With an outer width of 816 and a client width of 800 the frame takes 16, so a minimum tracking
  // width of 416 is logged as a client width of 400.
  const LONG frame_x = (outer.right - outer.left) - client.right;
  const LONG frame_y = (outer.bottom - outer.top) - client.bottom;
  fake_log(L"window.min_client=" + std::to_wstring(limits.ptMinTrackSize.x - frame_x) + L"x" +
           std::to_wstring(limits.ptMinTrackSize.y - frame_y));
  fake_log(L"window.resizable=" +
           std::to_wstring((GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0));
  // The navigations run before the new windows, each to its end before the next starts, so the log
  // follows the order of the words.
  for (const std::wstring& uri : words(environment_text(L"ZELVARA_FAKE_RUNTIME_NAVIGATIONS"))) {
    view->visit(uri);
  }
  for (const std::wstring& uri : words(environment_text(L"ZELVARA_FAKE_RUNTIME_NEW_WINDOWS"))) {
    view->open_new_window(uri);
  }
  // Marks the end of the script: entries after this line, such as a late deferral.released, belong
  // to the shutdown.
  fake_log(L"closing=1");
  // Posted rather than sent, so this callback returns to the message loop before the window begins
  // to close and the view is not torn down while in use here.
  PostMessageW(window, WM_CLOSE, 0, 0);
}

HRESULT STDMETHODCALLTYPE WebView::navigate(ICoreWebView2* v, LPCWSTR uri) noexcept {
  WebView* view = self(v);
  const bool first = !view->navigated;
  // Set before visit, so a handler that navigates again from inside the event is not taken for the
  // first navigation and starts no second timer.
  view->navigated = true;
  fake_log(L"navigate=" + std::wstring(uri));
  // Raises the events inside the call, so the first document has been asked for and answered
  // before Navigate returns to the shell.
  view->visit(uri);
  if (first) {
    page_view = view;
    // A timer without a window is delivered through this thread's message queue, so the page
    // starts only once the shell is pumping messages, at the earliest after 50 ms. Later
    // navigations do not schedule it again.
    SetTimer(nullptr, page_timer, 50, &run_page);
  }
  return S_OK;
}

}  // namespace

// Gives the entry point in fake_runtime.cpp access to a type that is private to this unit. The
// caller owns the one reference and releases it after the completion handler, so the environment
// lives on only if the shell kept its own.
ICoreWebView2Environment* fake_environment_create() { return new Environment(); }
