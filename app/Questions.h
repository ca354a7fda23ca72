#pragma once
// The two questions of the confirmation dialog, as the wizards ask them.
#include <windows.h>

#include <string>

// The install question (退出安装): true when the user gives up installing (取消安装).
bool AskGiveUpInstall(HWND owner, const std::wstring& homeUrl);
// The uninstall question (卸载): true when the user goes on with the removal (不要了).
bool AskGoOnUninstalling(HWND owner, const std::wstring& homeUrl);

// Test seam: a non-zero answer (win::mrYes, win::mrNo...) is taken instead of showing the dialog.
// Returns the previous answer.
int SetConfirmAnswerForTesting(int answer);
