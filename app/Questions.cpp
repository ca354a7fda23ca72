#include "app/Questions.h"

#include "dialogs/ConfirmDialog.h"

namespace {
int answerForTesting = 0;

int Ask(const wchar_t* kind, HWND owner, const std::wstring& homeUrl) {
  if (answerForTesting) return answerForTesting;
  TConfirmDialog dialog(kind, homeUrl, owner);
  return dialog.ShowModal();
}
}  // namespace

int SetConfirmAnswerForTesting(int answer) {
  const int previous = answerForTesting;
  answerForTesting = answer;
  return previous;
}

// In both questions only a no keeps the user where he is; any other end counts as yes.
bool AskGiveUpInstall(HWND owner, const std::wstring& homeUrl) { return Ask(L"install", owner, homeUrl) != win::mrNo; }

bool AskGoOnUninstalling(HWND owner, const std::wstring& homeUrl) {
  return Ask(L"uninstall", owner, homeUrl) != win::mrNo;
}
