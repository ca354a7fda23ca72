#pragma once
// The system's proxy for one address, found as Windows browsers find it.
#include <string>
#include <vector>

struct TProxyRoute {
  std::wstring proxy;   // "host:port"; empty: a direct connection
  std::wstring reason;  // where the choice came from, for the log
  bool Direct() const { return proxy.empty(); }
};

// The routes to try for url, in order; the last one is always direct, so that a proxy that
// cannot be reached is tried once and then the address is fetched directly.
//
// The user's Internet Options come first (WinHttpGetIEProxyConfigForCurrentUser): auto-detect
// (WPAD) and the auto-config script (PAC) through WinHttpGetProxyForUrl, then the manual proxy
// with its bypass list (entries with * wildcards, an optional scheme and port, <local> for a
// host name without a dot; loopback names and addresses are always fetched directly, unless the
// list holds <-loopback>). A manual setting of the form "http=a:1;https=b:2" picks the entry of
// the address's scheme; without one for it (and without a plain "host:port") it goes direct. Without any of these, the
// machine's WinHTTP proxy (netsh winhttp) decides the same way. Credentials written into a proxy's address are dropped.
//
// Only a session opened with WINHTTP_ACCESS_TYPE_NAMED_PROXY and a plain "host:port" carries a
// proxy under Wine as on Windows; these routes are made for that.
std::vector<TProxyRoute> ProxyRoutes(const std::wstring& url);

// Whether host (a name or an address, without port) with this port and scheme ("http" or
// "https") matches a bypass list in the system's form.
bool BypassesProxy(const std::wstring& bypassList, const std::wstring& scheme, const std::wstring& host, int port);

// The proxy for scheme in a proxy setting of the system's form ("host:port", "http://host:port",
// "http=a:1;https=b:2", several separated by ';' or blanks); "host:port" without credentials, or
// empty when the setting names none for that scheme.
std::wstring ProxyForScheme(const std::wstring& setting, const std::wstring& scheme);
