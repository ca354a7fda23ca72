#pragma once
// The main window: decides at creation whether the process installs, uninstalls or repairs,
// builds the matching wizard and runs it.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/Picture.h"
#include "skin/UUI.h"
#include "win/Form.h"
#include "win/Timer.h"

// Program-wide state, fixed while the main window is created.
extern bool IsInstallMode;
extern std::wstring PlayerDataPath;  // local application data + "\RiDodado\"
extern std::wstring TempPath;        // local application data + "\tmp\"

// What the process was started with: the arguments after the program name and the full path of
// the executable. Tests pass their own.
struct TStartInfo {
  std::vector<std::wstring> Args;
  std::wstring ProgramPath;
  static TStartInfo FromProcess();
};

// The role the command line and the program path give the process.
enum class TRepair { None, Relaunch, Hidden };
struct TModeDecision {
  bool installMode = true;
  TRepair repair = TRepair::None;
};
TModeDecision DecideMode(const TStartInfo& info);

class TFrmConfirm;

class TZarviSetupPnl : public win::TForm {
 public:
  // Creates the window and runs the creation handler (mode, folders, wizard, visibility).
  explicit TZarviSetupPnl(const TStartInfo& info);
  ~TZarviSetupPnl() override;

  // ---- form layout objects
  win::TTimer TM_Change{50, false};
  std::unique_ptr<win::TEdit> Edt_Path;
  win::TTimer TM_Task{50, true};
  win::TClickArea* ImgRDButton = nullptr;
  win::TClickArea* Img_DefaultPath = nullptr;
  win::TTimer TM_GO{500, false};

  // ---- state
  bool FIsSlient = false;
  int PosterIndex = 0;
  int PosterCount = 3;
  std::wstring FSetupFileFullName;
  std::wstring FUnInstallRZPath;
  std::wstring FAddinHomePage;
  std::wstring FTask;
  int FStepIndex = 0;
  int FStepIndex_Uninstall = 0;
  int FProgressValue = 0;
  int PosterFrameIndex = 0;
  // Whether 卸载完成 may empty this program's folder: decided when the uninstall wizard starts.
  bool FMayEmptyOwnFolder = false;
  // The step the install was started from; the wizard returns there after an install error.
  int FInstallFromStep = 1;
  // Poster shown under the incoming one while a change cross-fades; -1 when none.
  int FOutgoingPoster = -1;

  TACheckBox* FACKCreateDeskTopIcon = nullptr;
  TACheckBox* FACKAutoRun = nullptr;
  TACheckBox* FACKRealtion = nullptr;
  TACheckBox* FACKChangeStartPage = nullptr;

  TSkinImage* Bg = nullptr;  // one of the images below
  SkinImagePtr Bg_Step1, Bg_Step2, Bg_Step3_1, Bg_Step3_2, Bg_Step3_3, Bg_Step4;
  SkinImagePtr Bg_UnInstall_Step1, Bg_UnInstall_Step2, Bg_UnInstall_Step3;
  SkinImagePtr ImgProg, ImgProgHint;

  std::unique_ptr<TRDAGroup> RDAG;
  TRDAButton* Ckb_Fix = nullptr;
  TRDAButton* ckb_uninstall = nullptr;
  TAButton* btn_close = nullptr;
  TAButton* btn_min = nullptr;
  TAButton* btn_install = nullptr;
  TAButton* btn_run = nullptr;
  TAButton* btn_viewpath = nullptr;
  TAButton* btn_goon = nullptr;
  TAButton* btn_quit = nullptr;
  TAButton* btn_UnInstall = nullptr;
  TACheckBox* FACKAdv1 = nullptr;
  TACheckBox* FACKAdv2 = nullptr;
  TACheckBox* FACKAdv3 = nullptr;
  TACheckBox* FACKAdv4 = nullptr;
  TACheckBox* FACKAdv5 = nullptr;
  TACheckBox* FACKAdv6 = nullptr;
  std::unique_ptr<Gdiplus::ImageAttributes> ImgAttr;
  Gdiplus::ColorMatrix ColorMatrix{};

  const TStartInfo& StartInfo() const { return start_; }

  // ---- install wizard
  void CreateInstallUI();
  void ShowInstallStep(int step);
  void btn_closeClick();
  void btn_minClick();
  void btn_installClick();
  void btn_runClick();
  void btn_viewpathClick();
  void ImgRDButtonClick(void* sender);
  void Img_DefaultPathClick(void* sender);
  // The folder the browser's choice turns into: "Zarvi" appended unless present, "\\" joined.
  static std::wstring FolderFromBrowser(const std::wstring& chosen);

  // ---- install run
  // Where the package comes from and the SHA-256 of the certificate it must be signed with;
  // fixed at build time, replaced by tests.
  std::wstring PackageUrl;
  std::string SignerPin;
  void StartDownload(bool silent);
  void DownloadProgress(int percentage);
  void DownloadFinished();
  void RunSetupPackage();
  void SetupFinished();
  void RunSetupPackageSilent();
  void SilentSetupFinished();
  void SetInstallProgress(int value);
  void TM_GOTimer();
  void RunServeCommand(const std::wstring& command);
  void TakeOverUninstaller();
  // The command line that runs the setup package silently into the folder of Edt_Path.
  std::wstring SetupCommandLine() const;

  // ---- painting and animation
  void PaintInstallPage(HDC dc);
  void PaintUninstallPage(HDC dc);
  void TM_TaskTimer();
  void TM_ChangeTimer();

  // ---- uninstall wizard
  void CreateUninstallUI();
  void ShowUninstallStep(int step);
  void btn_goonClick();
  void RunUninstaller();
  void SetUninstallProgress(int value);
  void UninstallFinished();
  // The package's uninstaller beside this program: "unins0000.exe", else the one kept as
  // "uninstall.exe"; empty when neither is there.
  std::wstring PackageUninstaller() const;

  // ---- leaving
  bool InstallCloseQuery();
  bool UninstallCloseQuery();
  void RunUpdateCopy(const std::wstring& arg);
  void btn_UnInstallClick();
  // "statistic feedback_" and one digit for each of the first five reasons.
  std::wstring FeedbackCommand() const;

  // Test hooks: the answer a confirmation dialog gives instead of being shown (0: show it), and
  // step 3 without its download (the wizard's own behaviour alone).
  static inline int ConfirmAnswerForTesting = 0;
  bool NoInstallRunForTesting = false;
  bool NoSelfRemovalForTesting = false;
  // Called instead of showing the install error's message box.
  std::function<void()> InstallErrorForTesting;

 protected:
  void FormPaint(HDC dc) override;
  bool FormCloseQuery() override;
  void FormClose() override;
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

 private:
  void FormCreate();
  void FormDestroy();
  // What the install window leaves until its first paint is done: the folder box's window,
  // whose making loads the common controls (about 25 ms under Wine).
  void FinishStartup();
  bool startupFinished_ = false;
  void RelaunchForRepair();
  int AskConfirm(const wchar_t* kind);
  void DrawProgress(HDC dc, Gdiplus::ImageAttributes* attr);
  // Draws the percentage bubble and its text with its top-left at (x, y) of dc.
  void DrawProgressLabel(HDC dc, int x, int y);
  void ShowInstallError();
  // The close and minimise marks at the top right, shared by both wizards.
  void CreateTitleButtons();
  // The folder the service program is looked up in.
  std::wstring ServeFolder() const;

  TStartInfo start_;
  // The percentage label as last drawn and what lay under it (see DrawProgressLabel).
  struct LabelCache;
  struct LabelCacheDeleter {
    void operator()(LabelCache* c) const;
  };
  std::unique_ptr<LabelCache, LabelCacheDeleter> labelCache_;
};
