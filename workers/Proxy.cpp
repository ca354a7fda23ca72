#include "workers/Proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <cwchar>

#include "common/Log.h"

namespace {

constexpr wchar_t kSeparators[] = L"; ,\t\r\n";

// Takes the next entry of a list separated by ';', ',' or blanks from p; false at its end.
bool NextEntry(const wchar_t*& p, std::wstring& entry) {
  while (*p && std::wcschr(kSeparators, *p)) ++p;
  const wchar_t* start = p;
  while (*p && !std::wcschr(kSeparators, *p)) ++p;
  entry.assign(start, p);
  return p != start;
}

std::wstring Lower(std::wstring s) {
  if (!s.empty()) ::CharLowerBuffW(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

// text against a pattern in which * stands for any run of characters.
bool Wildcard(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == L'*') return Wildcard(pattern + 1, text) || (*text && Wildcard(pattern, text + 1));
  return *text && *pattern == *text && Wildcard(pattern + 1, text + 1);
}

// Whether the address is fetched directly for being loopback: always, unless the bypass list
// says <-loopback>.
bool LoopbackDirect(const std::wstring& bypass, const std::wstring& host) {
  if (Lower(bypass).find(L"<-loopback>") != std::wstring::npos) return false;
  const std::wstring name = Lower(host);
  return name == L"localhost" || name.rfind(L"127.", 0) == 0 || name == L"::1" || name == L"[::1]";
}

// Strings the WinHTTP proxy calls hand over, freed with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text) ::GlobalFree(text);
  }
  std::wstring str() const { return text ? text : L""; }
};

// The address a route list is made for.
struct TTarget {
  std::wstring url, scheme, host;
  int port = 0;
};

// Adds the routes of a proxy setting and its bypass list; false when the setting names no proxy
// for the scheme.
bool FromSetting(const std::wstring& setting, const std::wstring& bypass, const TTarget& t, const wchar_t* source,
                 std::vector<TProxyRoute>& routes) {
  const std::wstring proxy = ProxyForScheme(setting, t.scheme);
  if (proxy.empty()) return false;
  if (LoopbackDirect(bypass, t.host))
    routes.push_back({L"", L"a loopback address"});
  else if (BypassesProxy(bypass, t.scheme, t.host, t.port))
    routes.push_back({L"", Format(L"the bypass list of the %ls", source)});
  else
    routes.push_back({proxy, Format(L"the %ls", source)});
  return true;
}

// Adds the proxies that auto-detection (flags WINHTTP_AUTOPROXY_AUTO_DETECT) or the script at
// scriptUrl (WINHTTP_AUTOPROXY_CONFIG_URL) give for the address; false when they gave no answer.
bool FromScript(HINTERNET session, const TTarget& t, DWORD flags, const std::wstring& scriptUrl,
                const std::wstring& source, std::vector<TProxyRoute>& routes) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = flags;
  if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT)
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  else
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!session || !::WinHttpGetProxyForUrl(session, t.url.c_str(), &options, &info)) {
    Log(Format(L"proxy: %ls gave no answer for %ls, error %lu", source.c_str(), UrlForLog(t.url).c_str(),
               ::GetLastError()));
    return false;
  }
  GlobalText proxy, bypass;
  proxy.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  std::wstring entry;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    for (const wchar_t* p = proxy.text ? proxy.text : L""; NextEntry(p, entry);) {
      entry = ProxyForScheme(entry, L"http");
      if (!entry.empty()) routes.push_back({entry, source});
    }
  if (routes.empty()) routes.push_back({L"", source + L" says direct"});
  return true;
}

}  // namespace

std::wstring ProxyForScheme(const std::wstring& setting, const std::wstring& scheme) {
  std::wstring any, mine, entry;
  for (const wchar_t* p = setting.c_str(); NextEntry(p, entry);) {
    const size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) {
      if (any.empty()) any = entry;
    } else if (mine.empty() && Lower(entry.substr(0, eq)) == scheme) {
      mine = entry.substr(eq + 1);
    }
  }
  std::wstring proxy = mine.empty() ? any : mine;
  const size_t schemeEnd = proxy.find(L"://");
  if (schemeEnd != std::wstring::npos) proxy.erase(0, schemeEnd + 3);
  const size_t at = proxy.rfind(L'@');
  if (at != std::wstring::npos) proxy.erase(0, at + 1);  // never a password in a route or the log
  while (!proxy.empty() && proxy.back() == L'/') proxy.pop_back();
  return proxy;
}

bool BypassesProxy(const std::wstring& bypassList, const std::wstring& scheme, const std::wstring& host, int port) {
  if (LoopbackDirect(bypassList, host)) return true;
  const std::wstring name = Lower(host), list = Lower(bypassList);
  std::wstring e;
  for (const wchar_t* p = list.c_str(); NextEntry(p, e);) {
    if (e == L"<local>") {
      if (name.find_first_of(L".:") == std::wstring::npos) return true;
      continue;
    }
    const size_t sep = e.find(L"://");
    if (sep != std::wstring::npos) {
      if (e.compare(0, sep, scheme) != 0) continue;
      e.erase(0, sep + 3);
    }
    const size_t colon = e.find(L':');
    if (colon != std::wstring::npos && e.find(L']') == std::wstring::npos && e.rfind(L':') == colon) {
      if (e.compare(colon + 1, std::wstring::npos, L"*") != 0 && _wtoi(e.c_str() + colon + 1) != port) continue;
      e.erase(colon);
    }
    if (!e.empty() && Wildcard(e.c_str(), name.c_str())) return true;
  }
  return false;
}

namespace {

// Adds the routes the system's settings give for the address; false when none names a proxy
// or a script for it.
bool SystemRoutes(const TTarget& t, std::vector<TProxyRoute>& routes) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    GlobalText script, proxy, bypass;
    script.text = ie.lpszAutoConfigUrl;
    proxy.text = ie.lpszProxy;
    bypass.text = ie.lpszProxyBypass;
    // Loopback is fetched directly, also with a script.
    if (!LoopbackDirect(bypass.str(), t.host) && (ie.fAutoDetect || script.text)) {
      const HINTERNET session =
          ::WinHttpOpen(L"ZarviSetup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (session) ::WinHttpSetTimeouts(session, 5000, 3000, 5000, 5000);
      const bool answered = (ie.fAutoDetect && FromScript(session, t, WINHTTP_AUTOPROXY_AUTO_DETECT, L"",
                                                          L"auto-detection (WPAD)", routes)) ||
                            (script.text && FromScript(session, t, WINHTTP_AUTOPROXY_CONFIG_URL, script.str(),
                                                       L"the auto-config script " + UrlForLog(script.str()), routes));
      if (session) ::WinHttpCloseHandle(session);
      if (answered) return true;
    }
    if (FromSetting(proxy.str(), bypass.str(), t, L"manual proxy", routes)) return true;
    if (proxy.text && *proxy.text) {
      // A manual setting for other schemes only: this one goes direct, as in a browser.
      routes.push_back({L"", L"the manual proxy names none for " + t.scheme});
      return true;
    }
  }
  WINHTTP_PROXY_INFO machine{};
  if (!::WinHttpGetDefaultProxyConfiguration(&machine)) return false;
  GlobalText proxy, bypass;
  proxy.text = machine.lpszProxy;
  bypass.text = machine.lpszProxyBypass;
  return machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
         FromSetting(proxy.str(), bypass.str(), t, L"machine proxy (netsh winhttp)", routes);
}

}  // namespace

std::vector<TProxyRoute> ProxyRoutes(const std::wstring& url) {
  std::vector<TProxyRoute> routes;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = DWORD(-1);
  TTarget t;
  t.url = url;
  const bool cracked = ::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts);
  if (cracked) {
    t.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? L"https" : L"http";
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
  }
  if (!cracked || !SystemRoutes(t, routes)) routes.push_back({L"", L"no proxy set"});
  // A proxy that cannot be reached leaves the direct way.
  if (!routes.back().Direct()) routes.push_back({L"", routes.back().reason + L"'s proxy unreachable"});
  return routes;
}
