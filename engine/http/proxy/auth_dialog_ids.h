// Shared by the credentials dialog's template and its code.
#pragma once

#define IDD_PROXY_AUTH 101
#define IDC_PROXY_USER 1003
#define IDC_PROXY_PASSWORD 1004
#define IDC_PROXY_REMEMBER 1005
#define IDC_PROXY_KIND 1006
#define IDC_PROXY_USER_LABEL 1007
#define IDC_PROXY_PASSWORD_LABEL 1008
