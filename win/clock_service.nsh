; The Kalvor clock service in Kalvor's installer (included by kalvor.nsi between the program's
; section and the uninstaller's; makensis defines CLOCKD, the kalvor-clockd.exe to install):
; kalvor-clockd.exe beside kalvor.exe, then its own --install makes the local group "Kalvor
; clock users" (kept if it is there), adds the account that runs the installer, registers the
; service KalvorClock (automatic start, LocalService) and starts it. The uninstaller's section, which runs before the one that removes the folder, stops and
; deletes the service; the group stays (its members are the owner's grant).

Section "-Clock service" SecClockService
  SetOutPath "$INSTDIR"
  File "${CLOCKD}"
  DetailPrint "Installing the Kalvor clock service"
  nsExec::ExecToLog '"$INSTDIR\kalvor-clockd.exe" --install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "The Kalvor clock service could not be installed (exit code $0): Kalvor cannot set the clock unless it runs as administrator." /SD IDOK
  ${Else}
    DetailPrint "Members of $\"Kalvor clock users$\" may set the clock (a new member from the next logon)"
  ${EndIf}
SectionEnd

Section "-un.Clock service" SecUninstallClockService
  DetailPrint "Removing the Kalvor clock service"
  nsExec::ExecToLog '"$INSTDIR\kalvor-clockd.exe" --uninstall'
  Pop $0
  Delete /REBOOTOK "$INSTDIR\kalvor-clockd.exe"
SectionEnd
