// Stand-in of the player (installed as ZarviPlayer.exe): appends "player <its own full path>"
// to the record file and shows a small window titled "ZarviPlayer" until it is closed.
#include "standin.h"

namespace {

constexpr wchar_t kClassName[] = L"ZarviStandinPlayer";

// Fills the client area dark blue, then a pale panel inset 16 px on three sides and 48 px from the
// bottom. A borderless triangle sits at the panel's centre, and the caption goes in the bottom
// strip.
void Paint(HWND wnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT rc;
    GetClientRect(wnd, &rc);

    HBRUSH back = CreateSolidBrush(RGB(0x01, 0x24, 0x5A));
    FillRect(dc, &rc, back);
    DeleteObject(back);

    // A pale "screen" panel with a play mark in its middle.
    RECT panel = {rc.left + 16, rc.top + 16, rc.right - 16, rc.bottom - 48};
    HBRUSH screen = CreateSolidBrush(RGB(0xDD, 0xE8, 0xF8));
    FillRect(dc, &panel, screen);
    DeleteObject(screen);
    // Example: a panel from 16 to 328 gives cx 172, and the triangle then spans 158 to 190 across
    // and 36 px in height.
    const int cx = (panel.left + panel.right) / 2, cy = (panel.top + panel.bottom) / 2;
    POINT tri[3] = {{cx - 14, cy - 18}, {cx - 14, cy + 18}, {cx + 18, cy}};
    HBRUSH mark = CreateSolidBrush(RGB(0x1C, 0x46, 0x92));
    HGDIOBJ oldBrush = SelectObject(dc, mark);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Polygon(dc, tri, 3);
    // The original pen and brush are selected back before DeleteObject, so the brush is not
    // deleted while it is still selected into the DC.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(mark);

    // The caption band runs from 44 to 8 px above the bottom, inside the 48 px left below the
    // panel.
    RECT caption = {rc.left, rc.bottom - 44, rc.right, rc.bottom - 8};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    DrawTextW(dc, L"ZarviPlayer (stand-in)", -1, &caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(wnd, &ps);
}

LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT:
            Paint(wnd);
            return 0;
        case WM_DESTROY:
            // The quit message makes GetMessageW return 0, which ends the loop in wWinMain with
            // exit code 0.
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    // The record is appended before any window exists, so it is written even when the class or
    // window cannot be created and the program returns 1.
    standin::AppendRecord(L"player", standin::ModulePath());

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc)) return 1;
    HWND wnd = CreateWindowExW(0, kClassName, L"ZarviPlayer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 360,
                               260, nullptr, nullptr, inst, nullptr);
    if (!wnd) return 1;
    ShowWindow(wnd, show);
    UpdateWindow(wnd);

    MSG m;
    // Testing for a result above zero ends the loop both on WM_QUIT (0) and on an error (-1).
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
