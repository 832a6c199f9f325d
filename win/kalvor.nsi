; Kalvor's installer for 64-bit Windows (NSIS 3, built by scripts/package-windows):
; kalvor.exe, README.md and LICENSE under Program Files\Kalvor, a Start-menu entry for every
; user, an uninstaller listed under the installed programs. /S installs and uninstalls
; silently. Defines from makensis: VERSION (1.2.3), FILES (the folder with the three files),
; OUTFILE (the installer to write).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvor"

Name "Kalvor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kalvor"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; Program Files and the Start menu of all users need an elevated installer.
RequestExecutionLevel admin
ManifestDPIAware true
BrandingText "Kalvor ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kalvor"
VIAddVersionKey "FileDescription" "Kalvor ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT License"

!define MUI_ICON "${FILES}\..\kalvor.ico"
!define MUI_UNICON "${FILES}\..\kalvor.ico"
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP|MB_OK "Kalvor needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Kalvor"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${FILES}\kalvor.exe"
  File "${FILES}\README.md"
  File "${FILES}\LICENSE"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Kalvor.lnk" "$INSTDIR\kalvor.exe" "" "$INSTDIR\kalvor.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kalvor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kalvor developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kalvor.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The clock service, its sections of the installer and of the uninstaller (CLOCKD: kalvor-clockd.exe).
!include "clock_service.nsh"

; The settings in each user's %APPDATA%\Kalvor stay: they are the user's.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Kalvor.lnk"
  Delete "$INSTDIR\kalvor.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
