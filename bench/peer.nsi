; The peer the benchmarks measure the program against: a plain NSIS installer with the Modern UI's
; welcome page in Simplified Chinese, built by bench/run with makensis (Debian's nsis). It installs
; nothing; only its start-up and memory are measured.
;   makensis -DOUT=<exe> bench/peer.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "MUI2.nsh"

Name "澜星影音"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES\ZarviPeer"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "main"
SectionEnd
