; Kalvor's installer for 64-bit Windows (NSIS 3, built by scripts/package-windows):
; kalvor.exe, README.md and LICENSE under Program Files\Kalvor, a Start-menu entry for every
; user, an uninstaller listed under the installed programs, the marker installed.txt that
; makes this copy an installed one wherever its folder is (settings in %APPDATA%), and the
; choices to start Kalvor at the end and with Windows (both as the user who is logged on,
; never elevated). A running Kalvor is closed (its settings written) once the user has chosen
; to install or uninstall, before files are replaced or removed; a running clock service is
; stopped before its program is replaced and started after. The uninstaller also removes the
; start with Windows of this copy. /S installs and uninstalls silently; setup's exit code is
; 0 when all is in place, 1 when the user cancelled, 2 when it stopped on a message, or one of
; clock_service.nsh's SETUP_* codes when the clock service does not run its new program.
; Defines from makensis: VERSION (1.2.3), FILES (the folder with the three files), OUTFILE
; (the installer to write), CLOCKD and CLOCKD_CODES (clock_service.nsh).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvor"
; Where `kalvor --autostart on` records the start with Windows (platform/autostart_windows.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Kalvor"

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
; The finish page's check box starts Kalvor as the desktop's user: Explorer, which runs
; unelevated as that user, opens it (the installer itself runs elevated).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Kalvor"
!define MUI_FINISHPAGE_RUN_FUNCTION StartKalvorAsUser
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
; A running Kalvor is closed when the user goes on from the last page before the installation
; (Cancel before that leaves it running), and again by the first section (silent setup).
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CloseKalvor
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.CloseKalvor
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

; Setup stopped after it had stopped the clock service: the old service runs again.
Function .onInstFailed
  Call RestartClockService
FunctionEnd

; Closes every Kalvor window of this session (as its own close does: the settings are
; written), asking first unless silent; gives up with a message after 10 s. Abort: from a
; page's leave function the user stays on the page, from a section the run stops. `who` is
; the program that says it, `again` what to run again.
!macro CLOSE_KALVOR un who again
Function ${un}CloseKalvor
  FindWindow $0 "TForm1" "Kalvor"
  ${If} $0 == 0
    Return
  ${EndIf}
  MessageBox MB_ICONINFORMATION|MB_OKCANCEL "Kalvor is running. ${who} will close it (its settings are saved)." /SD IDOK IDOK close
  Abort
  close:
  StrCpy $1 0
  ${Do}
    FindWindow $0 "TForm1" "Kalvor"
    ${If} $0 == 0
      Return
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep 250
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 40
  MessageBox MB_ICONSTOP|MB_OK "Kalvor did not close. Close it and run ${again} again." /SD IDOK
  Abort
FunctionEnd
!macroend
!insertmacro CLOSE_KALVOR "" "Setup" "setup"
!insertmacro CLOSE_KALVOR "un." "The uninstaller" "the uninstaller"

; The program as the user of the desktop (unelevated): Explorer opens it.
Function StartKalvorAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kalvor.exe"'
FunctionEnd

; Puts `source` in $INSTDIR as `name`, in place of a file there, which cannot be deleted while
; a program runs from it: unpacked beside it first, the old one deleted (`tries` times, a
; quarter of a second apart), the new one renamed. The error flag when that failed (then
; the old file stays). File itself over a program in use asks Abort/Retry/Ignore, or skips
; it unsaid when silent.
!macro REPLACE_FILE source name tries
  SetOutPath "$INSTDIR"
  File "/oname=${name}.new" "${source}"
  StrCpy $R9 0
  ${Do}
    ; (IfErrors, under ${Errors}, clears the flag it tests.)
    ClearErrors
    Delete "$INSTDIR\${name}"
    ${IfNot} ${Errors}
      Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
      ${IfNot} ${Errors}
        StrCpy $R9 done
      ${EndIf}
      ${Break}
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 >= ${tries}
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  ClearErrors
  ${If} $R9 != done
    Delete "$INSTDIR\${name}.new"
    SetErrors
  ${EndIf}
!macroend

; The clock service's functions (CLOCKD: kalvor-clockd.exe).
!include "clock_service.nsh"

; Before anything is replaced: Kalvor closed (a window opened since the last page, or a silent
; setup), the clock service stopped.
Section "-Prepare"
  Call CloseKalvor
  Call StopClockService
SectionEnd

Section "Kalvor" SecKalvor
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; A kalvor.exe still in use (a window of another user's session) is said, not skipped.
  !insertmacro REPLACE_FILE "${FILES}\kalvor.exe" "kalvor.exe" 1
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "kalvor.exe is in use (Kalvor runs for another user). Close it and run setup again." /SD IDOK
    Abort
  ${EndIf}
  ; This copy is an installed one wherever its folder is: settings in %APPDATA%.
  FileOpen $0 "$INSTDIR\installed.txt" w
  FileWrite $0 "Installed by Kalvor's setup: the settings live in %APPDATA%\Kalvor\kalvor.ini.$\r$\n"
  FileClose $0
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

Section "-Clock service" SecClockService
  Call InstallClockService
SectionEnd

; Start with Windows, for the user of the desktop (HKCU Run, as `kalvor --autostart on` writes
; it): Explorer opens a shortcut that runs that command unelevated as that user.
Section /o "Start with Windows" SecAutostart
  CreateShortcut "$INSTDIR\Start with Windows.lnk" "$INSTDIR\kalvor.exe" "--autostart on"
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Start with Windows.lnk"'
SectionEnd

; Kalvor closed (silent uninstall, or a window opened since the confirmation), then the clock
; service removed before the folder.
Section "-un.Prepare"
  Call un.CloseKalvor
  Call un.RemoveClockService
SectionEnd

; The settings in each user's %APPDATA%\Kalvor stay: they are the user's. The start with
; Windows goes when it starts this copy (the uninstaller's user, as the installer's option and
; `kalvor --autostart on` wrote it); one that starts another copy stays.
Section "Uninstall"
  SetShellVarContext all
  ClearErrors
  Delete "$INSTDIR\kalvor.exe"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "kalvor.exe is in use (Kalvor runs for another user). Close it and run the uninstaller again." /SD IDOK
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\Kalvor.lnk"
  Delete "$INSTDIR\installed.txt"
  Delete "$INSTDIR\Start with Windows.lnk"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  StrLen $1 '"$INSTDIR\kalvor.exe"'
  StrCpy $2 $0 $1
  ${If} $2 == '"$INSTDIR\kalvor.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd
