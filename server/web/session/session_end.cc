/*
 * Turns a SessionEnd into a short code word for scripts and a Chinese sentence for people. Both
 * functions are plain switches over the reason without a default, so a new Reason needs a case in
 * each; a value outside the enum falls through to an empty string. The text also draws on account,
 * by and other_ipv4, which only some reasons fill in.
 */
#include "server/web/session/session_end.h"

#include "server/web/util/request_helpers.h"

namespace vorn {

namespace {

std::string Quoted(const std::string& name) { return "“" + name + "”"; }

}  // namespace

const char* SessionEndCode(SessionEnd::Reason reason) {
  switch (reason) {
    case SessionEnd::kNone:
      return "";
    case SessionEnd::kNoCookie:
      return "no_cookie";
    case SessionEnd::kTwoCookies:
      return "two_cookies";
    case SessionEnd::kOtherAddress:
      return "other_address";
    case SessionEnd::kUnknown:
      return "unknown";
    case SessionEnd::kForgotten:
      return "forgotten";
    case SessionEnd::kIdle:
      return "idle";
    case SessionEnd::kLoggedOut:
      return "logout";
    case SessionEnd::kPasswordChanged:
      return "password";
    case SessionEnd::kLoginElsewhere:
      return "login_elsewhere";
    case SessionEnd::kDisabled:
      return "disabled";
    case SessionEnd::kRemoved:
      return "removed";
  }
  return "";
}

std::string SessionEndText(const SessionEnd& end) {
  const std::string account = Quoted(end.account);
  // Without a name this reads as an unnamed administrator, which suits kDisabled and kRemoved;
  // kPasswordChanged tests `by` itself, since there an empty name means the user.
  const std::string by = end.by.empty() ? std::string("管理员") : "管理员" + Quoted(end.by);
  switch (end.reason) {
    case SessionEnd::kNone:
      return std::string();
    case SessionEnd::kNoCookie:
      return "您还没有登录，或者登录已经结束：此浏览器没有发来任何登录（例如已在此浏览器的另一个"
             "窗口中退出）。请登录。";
    case SessionEnd::kTwoCookies:
      return "浏览器同时发来了两个名为 SESSIONID 的会话 Cookie（多出的那个很可能是同一主机名下"
             "其他端口的网页设置的），服务器无法判断哪一个属于您，所以没有执行这个请求。";
    case SessionEnd::kOtherAddress:
      return "您的登录在这里无效：它是从另一个网络地址登录的（例如电脑换了网络）。请重新登录。";
    case SessionEnd::kUnknown:
      return "您的登录已经结束：服务器不认识这个登录，多半是因为服务器重新启动过（重新启动会结束"
             "所有登录）。请重新登录。";
    case SessionEnd::kForgotten:
      return "您的登录已经结束：服务器已不记得原因（登录结束已久，或者服务器重新启动过）。"
             "请重新登录。";
    case SessionEnd::kIdle:
      // The 30 minutes are written out here and must change together with
      // CSessionStore::kSessionIdleMs (1800000 ms).
      return "您的登录已经结束：超过 30 分钟没有操作。请重新登录。";
    case SessionEnd::kLoggedOut:
      return "您的登录已经结束：帐户" + account + "已在另一个窗口或程序中退出。请重新登录。";
    case SessionEnd::kPasswordChanged:
      if (end.by.empty()) {
        return "您的登录已经结束：帐户" + account +
               "的密码已在另一个浏览器或程序中修改。请重新登录，并使用新密码。";
      }
      return "您的登录已经结束：" + by + "修改了帐户" + account +
             "的密码。请重新登录，并使用管理员告知的新密码。";
    // The braces give `peer` a scope of its own; without them the later case labels would jump
    // past its initialization, which C++ rejects.
    case SessionEnd::kLoginElsewhere: {
      std::string peer;
      return "您的登录已经结束：帐户" + account + "已从另一个地址（" +
             FormatPeerAddress(&peer, end.other_ipv4) +
             "）登录，同一帐户同时只能在一处登录。请重新登录。";
    }
    case SessionEnd::kDisabled:
      return "您的登录已经结束：" + by + "停用了帐户" + account +
             "。帐户重新启用之前无法登录；启用后请重新登录。";
    case SessionEnd::kRemoved:
      return "您的登录已经结束：" + by + "删除了帐户" + account + "。";
  }
  return std::string();
}

}  // namespace vorn
