// Which addresses lead to the maker's own servers.
#pragma once

#include <string_view>

// True for an http or https address whose host lies under one of the deployment's two domains. An address that two
// parsers could read differently (with anything but a host and a port before its first slash, or with a blank or a
// quote anywhere) is refused.
bool IsMakerUrl(std::wstring_view url);

// The same for every entry of a list separated by ";", as the download library reads an address.
bool AreMakerUrls(std::wstring_view list);
// The same for the list as the download library gets it, in the ANSI code page.
bool AreMakerUrlsInAnsi(std::string_view list);
