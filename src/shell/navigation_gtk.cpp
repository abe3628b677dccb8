// Navigation: pages never leave the program's front end.
#include "shell/shell_gtk.h"

namespace zolt::shell {

gboolean GtkShell::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  GtkShell* self = record->shell;
  std::string origin = self->origin();
  bool inside = uri.starts_with(origin + "/") || uri == origin;
  if (inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user followed goes to the system, within the opener's scope.
  if (webkit_navigation_action_is_user_gesture(action) &&
      self->permissions_.check_open_url(record->label, true, uri))
    (void)self->open(uri);
  return TRUE;
}

gboolean GtkShell::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                 gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  const char* at = webkit_web_view_get_uri(view);
  std::string uri = at ? at : "";
  std::string origin = record->shell->origin();
  bool own_page = uri.starts_with(origin + "/") || uri == origin;
  bool audio_only = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                 !webkit_user_media_permission_is_for_video_device(media) &&
                 !webkit_user_media_permission_is_for_display_device(media);
  }
  if (own_page && audio_only && grants_microphone(record->label))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void GtkShell::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowRecord*>(data)->listeners.clear();
}

void GtkShell::on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
  // A crashed or killed web process takes every page with it: load them again
  // rather than leave blank windows. A page that asked to end stays ended.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (reload, inspect) in program windows
}

}  // namespace zolt::shell
