// Wizard operations not built yet.
#include "app/UMain.h"

void TZarviSetupPnl::CreateInstallUI() {}
void TZarviSetupPnl::ShowInstallStep(int) {}
void TZarviSetupPnl::btn_closeClick() { Close(); }
void TZarviSetupPnl::btn_minClick() {}
void TZarviSetupPnl::btn_installClick() {}
void TZarviSetupPnl::btn_runClick() {}
void TZarviSetupPnl::btn_viewpathClick() {}
void TZarviSetupPnl::ImgRDButtonClick(void*) {}
void TZarviSetupPnl::Img_DefaultPathClick(void*) {}
void TZarviSetupPnl::StartDownload(bool) {}
void TZarviSetupPnl::TM_GOTimer() {}
void TZarviSetupPnl::PaintInstallPage(HDC) {}
void TZarviSetupPnl::PaintUninstallPage(HDC) {}
void TZarviSetupPnl::TM_TaskTimer() { TM_Task.SetEnabled(false); }
void TZarviSetupPnl::TM_ChangeTimer() {}
void TZarviSetupPnl::CreateUninstallUI() {}
bool TZarviSetupPnl::FormCloseQuery() { return true; }
void TZarviSetupPnl::FormClose() { SetCaption(L"2"); }
