#include "workers/Proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <cwctype>
#include <memory>

#include "common/Log.h"

namespace {

// Strings the WinHTTP proxy calls hand over, freed with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text) ::GlobalFree(text);
  }
  std::wstring str() const { return text ? std::wstring(text) : std::wstring(); }
};

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The entries of a list separated by ';', ',' or blanks.
std::vector<std::wstring> Entries(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::wstring cur;
  for (wchar_t c : list + L";") {
    if (c == L';' || c == L',' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// text against a pattern in which * stands for any run of characters; both in lower case.
bool Wildcard(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == L'*') return Wildcard(pattern + 1, text) || (*text && Wildcard(pattern, text + 1));
  return *text && *pattern == *text && Wildcard(pattern + 1, text + 1);
}

bool IsLoopback(const std::wstring& host) {
  return host == L"localhost" || host.rfind(L"127.", 0) == 0 || host == L"::1" || host == L"[::1]" ||
         (host.size() > 10 && host.compare(host.size() - 10, 10, L".localhost") == 0);
}

TProxyRoute Via(const std::wstring& proxy, const std::wstring& reason) { return {proxy, reason}; }

// The routes of a proxy setting and its bypass list for the address; empty when the setting
// names no proxy for its scheme.
std::vector<TProxyRoute> FromSetting(const std::wstring& setting, const std::wstring& bypass,
                                     const std::wstring& scheme, const std::wstring& host, int port,
                                     const std::wstring& source) {
  const std::wstring proxy = ProxyForScheme(setting, scheme);
  if (proxy.empty()) return {};
  if (BypassesProxy(bypass, scheme, host, port)) return {Via(L"", L"the bypass list of the " + source)};
  return {Via(proxy, L"the " + source), Via(L"", L"the " + source + L"'s proxy unreachable")};
}

// The proxies an auto-config script or auto-detection gives for url; false when neither gave an
// answer (no script found, or it failed), and routes then stays empty.
bool FromScript(const std::wstring& url, bool autoDetect, const std::wstring& scriptUrl,
                std::vector<TProxyRoute>& routes) {
  struct Close {
    void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
  };
  std::unique_ptr<void, Close> session(
      ::WinHttpOpen(L"ZarviSetup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  ::WinHttpSetTimeouts(session.get(), 5000, 3000, 5000, 5000);
  auto ask = [&](DWORD flags, const std::wstring& source) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    options.dwAutoDetectFlags =
        flags & WINHTTP_AUTOPROXY_AUTO_DETECT ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
    options.lpszAutoConfigUrl = flags & WINHTTP_AUTOPROXY_CONFIG_URL ? scriptUrl.c_str() : nullptr;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info)) {
      Log(Format(L"proxy: %ls gave no answer for %ls, error %lu", source.c_str(), UrlForLog(url).c_str(),
                 ::GetLastError()));
      return false;
    }
    GlobalText proxy, bypass;
    proxy.text = info.lpszProxy;
    bypass.text = info.lpszProxyBypass;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
      for (const std::wstring& entry : Entries(proxy.str())) {
        const std::wstring p = ProxyForScheme(entry, L"http");
        if (!p.empty()) routes.push_back(Via(p, source));
      }
    routes.push_back(Via(L"", routes.empty() ? source + L" says direct" : source + L"'s proxies unreachable"));
    return true;
  };
  if (autoDetect && ask(WINHTTP_AUTOPROXY_AUTO_DETECT, L"auto-detection (WPAD)")) return true;
  return !scriptUrl.empty() && ask(WINHTTP_AUTOPROXY_CONFIG_URL, L"the auto-config script " + UrlForLog(scriptUrl));
}

}  // namespace

std::wstring ProxyForScheme(const std::wstring& setting, const std::wstring& scheme) {
  std::wstring any, mine;
  for (const std::wstring& entry : Entries(setting)) {
    const size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) {
      if (any.empty()) any = entry;
    } else if (Lower(entry.substr(0, eq)) == scheme && mine.empty()) {
      mine = entry.substr(eq + 1);
    }
  }
  std::wstring proxy = mine.empty() ? any : mine;
  const size_t scheme_end = proxy.find(L"://");
  if (scheme_end != std::wstring::npos) proxy.erase(0, scheme_end + 3);
  const size_t at = proxy.rfind(L'@');
  if (at != std::wstring::npos) proxy.erase(0, at + 1);  // never a password in a route or the log
  while (!proxy.empty() && proxy.back() == L'/') proxy.pop_back();
  return proxy;
}

bool BypassesProxy(const std::wstring& bypassList, const std::wstring& scheme, const std::wstring& host, int port) {
  const std::wstring name = Lower(host);
  const std::vector<std::wstring> entries = Entries(Lower(bypassList));
  bool loopback = true;
  for (const std::wstring& e : entries)
    if (e == L"<-loopback>") loopback = false;
  if (loopback && IsLoopback(name)) return true;
  for (std::wstring e : entries) {
    if (e == L"<local>") {
      if (name.find_first_of(L".:") == std::wstring::npos) return true;
      continue;
    }
    const size_t sep = e.find(L"://");
    if (sep != std::wstring::npos) {
      if (e.substr(0, sep) != scheme) continue;
      e.erase(0, sep + 3);
    }
    const size_t colon = e.rfind(L':');
    if (colon != std::wstring::npos && e.find(L']') == std::wstring::npos && e.find(L':') == colon) {
      if (e.substr(colon + 1) != L"*" && _wtoi(e.c_str() + colon + 1) != port) continue;
      e.erase(colon);
    }
    if (!e.empty() && Wildcard(e.c_str(), name.c_str())) return true;
  }
  return false;
}

std::vector<TProxyRoute> ProxyRoutes(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = parts.dwHostNameLength = DWORD(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return {Via(L"", L"an address without a host")};
  const std::wstring scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? L"https" : L"http";
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const int port = parts.nPort;

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    GlobalText script, proxy, bypass;
    script.text = ie.lpszAutoConfigUrl;
    proxy.text = ie.lpszProxy;
    bypass.text = ie.lpszProxyBypass;
    // Loopback is fetched directly unless the bypass list says <-loopback>, also with a script.
    const bool loopback = BypassesProxy(
        Lower(bypass.str()).find(L"<-loopback>") != std::wstring::npos ? L"<-loopback>" : L"", scheme, host, port);
    if (!loopback && (ie.fAutoDetect || !script.str().empty())) {
      std::vector<TProxyRoute> routes;
      if (FromScript(url, ie.fAutoDetect, script.str(), routes)) return routes;
    }
    std::vector<TProxyRoute> routes = FromSetting(proxy.str(), bypass.str(), scheme, host, port, L"manual proxy");
    if (!routes.empty()) return routes;
  }
  WINHTTP_PROXY_INFO machine{};
  if (::WinHttpGetDefaultProxyConfiguration(&machine)) {
    GlobalText proxy, bypass;
    proxy.text = machine.lpszProxy;
    bypass.text = machine.lpszProxyBypass;
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      std::vector<TProxyRoute> routes =
          FromSetting(proxy.str(), bypass.str(), scheme, host, port, L"machine proxy (netsh winhttp)");
      if (!routes.empty()) return routes;
    }
  }
  return {Via(L"", L"no proxy set")};
}
