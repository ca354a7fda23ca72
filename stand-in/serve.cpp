// Stand-in of the player's service program (installed as ZarviServe.exe): appends
// "serve <parameters>" to the record file, exactly as the parameters arrived, and ends.
// No window, no other effect.
#include "standin.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    return standin::AppendRecord(L"serve", standin::ParamsOf(GetCommandLineW())) ? 0 : 1;
}
