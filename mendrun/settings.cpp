/*
 * Process-wide settings with their defaults: volume "/volume1", language "enu", every flag off.
 */
#include "settings.h"

char gszUpdtVolume[kcchUpdtVolume] = "/volume1";
char gszUpdtLanguage[kcchUpdtLanguage] = "enu";
char gszUpdtProgramPath[kcchUpdtProgramPath] = "";
int gfUpdtGroupUpdate = 0;
int gfUpdtNetInstall = 0;
int gfUpdtEmmcBoot = 0;
