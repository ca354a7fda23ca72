// Resource ids of the programs the stand-in setup carries (RCDATA).
#pragma once
#define IDR_STANDIN_PLAYER 101
#define IDR_STANDIN_SERVE 102
#define IDR_STANDIN_UNINSTALLER 103
