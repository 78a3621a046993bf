// The modeless Font Substitution dialog, made for each substitution that asks the user.
#pragma once
#include <windows.h>

// Makes the dialog available to font substitution and has the AutomaticAliasing setting choose its mode.
void InstallFontSubstitutionDialog();
INT_PTR CALLBACK FONTSUBSTITUTION(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
extern int OpenSubstitutionDialogs;
