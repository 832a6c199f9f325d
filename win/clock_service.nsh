; The Kalvor clock service in Kalvor's installer (included by kalvor.nsi, whose sections call
; these functions; makensis defines CLOCKD, the kalvor-clockd.exe to install, and
; CLOCKD_CODES, its exit codes made from clockd/service_windows.h):
;   StopClockService     before anything is replaced: the new kalvor-clockd.exe, unpacked
;                        in the plug-ins folder, stops the running service and waits until
;                        its process has ended (a running program's file cannot be written;
;                        the stop gives the clock's rate back)
;   InstallClockService  kalvor-clockd.exe beside kalvor.exe, then its own --install makes
;                        the local group "Kalvor clock users" (kept if it is there), adds the
;                        account that runs the installer, registers the service KalvorClock
;                        (automatic start, LocalService) and starts it
;   RestartClockService  when setup fails after StopClockService: the service it stopped runs
;                        again (its program was not replaced, or was replaced whole)
;   un.RemoveClockService  before the folder is removed: the service stopped (which gives
;                        Windows its own clock adjustment back before the stop completes) and
;                        deleted; the group stays (its members are the owner's grant)
; What kalvor-clockd.exe says goes to the details and, when it matters, into the message.
; Setup ends with one of the SETUP_* codes below when the clock service does not run the
; program it installed.
!include "${CLOCKD_CODES}"

!define SETUP_SERVICE_NOT_STOPPED 3    ; it runs the old program: nothing was replaced
!define SETUP_SERVICE_NOT_REPLACED 4   ; its program file could not be written: the old runs again
!define SETUP_SERVICE_NOT_INSTALLED 5  ; not registered
!define SETUP_SERVICE_NOT_STARTED 6    ; registered, not running

Var ClockServiceStopped  ; 1 once StopClockService stopped a running service
Var ClockdSaid           ; what kalvor-clockd.exe wrote, for the message

; Runs kalvor-clockd.exe with $0 (program and arguments): its exit code in $0, what it said
; in $ClockdSaid (and in the details).
!macro RUN_CLOCKD un
Function ${un}RunClockd
  nsExec::ExecToStack $0
  Pop $0
  Pop $ClockdSaid
  ${If} $ClockdSaid != ""
    DetailPrint $ClockdSaid
  ${EndIf}
FunctionEnd
!macroend
!insertmacro RUN_CLOCKD ""
!insertmacro RUN_CLOCKD "un."

Function StopClockService
  StrCpy $ClockServiceStopped 0
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${CLOCKD}"
  StrCpy $0 '"$PLUGINSDIR\kalvor-clockd.exe" --stop'
  Call RunClockd
  ${If} $0 == ${CLOCKD_STOPPED}
    DetailPrint "Stopped the Kalvor clock service to replace it"
    StrCpy $ClockServiceStopped 1
  ${ElseIf} $0 != ${CLOCKD_WAS_NOT_RUNNING}
    MessageBox MB_ICONSTOP|MB_OK "The Kalvor clock service is running and could not be stopped, so setup cannot replace it (nothing was changed):$\r$\n$\r$\n$ClockdSaid$\r$\n$\r$\nStop the service $\"Kalvor clock service$\" (in Services) and run setup again." /SD IDOK
    SetErrorLevel ${SETUP_SERVICE_NOT_STOPPED}
    Abort
  ${EndIf}
FunctionEnd

Function InstallClockService
  ; The service's process may still be ending: a few tries.
  !insertmacro REPLACE_FILE "${CLOCKD}" "kalvor-clockd.exe" 20
  ${If} ${Errors}
    MessageBox MB_ICONSTOP|MB_OK "Setup could not replace $INSTDIR\kalvor-clockd.exe: another program holds it open. The clock service goes on with the program it had. Close that program (or restart Windows) and run setup again." /SD IDOK
    SetErrorLevel ${SETUP_SERVICE_NOT_REPLACED}
    Abort
  ${EndIf}

  DetailPrint "Installing the Kalvor clock service"
  StrCpy $0 '"$INSTDIR\kalvor-clockd.exe" --install'
  Call RunClockd
  ${If} $0 == ${CLOCKD_INSTALLED}
    DetailPrint "Members of $\"Kalvor clock users$\" may set the clock (a new member from the next logon)"
  ${ElseIf} $0 == ${CLOCKD_NOT_ALL_SETTINGS}
    ; It runs and sets the clock: a note, not a failure.
    MessageBox MB_ICONINFORMATION|MB_OK "The Kalvor clock service is installed and running, and members of $\"Kalvor clock users$\" may set the clock through it. Windows did not take all of its settings:$\r$\n$\r$\n$ClockdSaid" /SD IDOK
  ${ElseIf} $0 == ${CLOCKD_NOT_IN_GROUP}
    MessageBox MB_ICONEXCLAMATION|MB_OK "The Kalvor clock service is installed and running, but your account could not be made a member of $\"Kalvor clock users$\":$\r$\n$\r$\n$ClockdSaid$\r$\n$\r$\nUntil an administrator adds it to that group (Computer Management, Local Users and Groups), Kalvor cannot set the clock unless it runs as administrator." /SD IDOK
  ${ElseIf} $0 == ${CLOCKD_NOT_STARTED}
    MessageBox MB_ICONSTOP|MB_OK "The Kalvor clock service is installed but did not start:$\r$\n$\r$\n$ClockdSaid$\r$\n$\r$\nStart $\"Kalvor clock service$\" in Services (the Application event log may say why it stops). Until it runs, Kalvor cannot set the clock unless it runs as administrator." /SD IDOK
    SetErrorLevel ${SETUP_SERVICE_NOT_STARTED}
    Abort
  ${Else}
    MessageBox MB_ICONSTOP|MB_OK "The Kalvor clock service could not be installed (kalvor-clockd.exe --install ended with $0):$\r$\n$\r$\n$ClockdSaid$\r$\n$\r$\nKalvor cannot set the clock unless it runs as administrator." /SD IDOK
    SetErrorLevel ${SETUP_SERVICE_NOT_INSTALLED}
    Abort
  ${EndIf}
  ; Installed and running: nothing to restart if setup fails after this.
  StrCpy $ClockServiceStopped 0
FunctionEnd

Function RestartClockService
  ${If} $ClockServiceStopped == 1
    nsExec::Exec '"$SYSDIR\sc.exe" start KalvorClock'
    Pop $0
  ${EndIf}
FunctionEnd

Function un.RemoveClockService
  DetailPrint "Removing the Kalvor clock service"
  StrCpy $0 '"$INSTDIR\kalvor-clockd.exe" --uninstall'
  Call un.RunClockd
  Delete /REBOOTOK "$INSTDIR\kalvor-clockd.exe"
FunctionEnd
