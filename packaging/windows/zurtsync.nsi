; The Windows installer of zurtsync, built on Linux by scripts/package:
;   makensis -DVERSION=3.0.2 -DBIN=build-windows/bin -DCONFIG=packaging/config.json
;            -DSCHEMA=schemas/esquemazurt.json -DOUTFILE=dist/zurtsync-setup-3.0.2.exe packaging/windows/zurtsync.nsi
; Installs the programs into Program Files\zurtsync with a sample
; config.json (only when no configuration is there yet), registers and starts
; the ZURTSYNC service through zurtsync.exe, and adds an entry to the
; installed programs whose uninstaller stops and removes the service and the
; programs but leaves the configuration, logs and status files.
; Silent: zurtsync-setup-VERSION.exe /S [/D=FOLDER]; uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zurtsync"

Name "ZURT Sync ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\zurtsync"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs zurtsync.exe VERB in the install folder (the verbs log into its
; logs folder) and leaves the exit code on the stack.
!macro Zurtsync VERB
  SetOutPath "$INSTDIR"
  DetailPrint "zurtsync ${VERB}"
  nsExec::ExecToLog '"$INSTDIR\zurtsync.exe" ${VERB}'
!macroend

Section "zurtsync"
  SetRegView 64
  SetOutPath "$INSTDIR"
  ; An update: the running service holds the programs open.
  IfFileExists "$INSTDIR\zurtsync.exe" 0 fresh
    !insertmacro Zurtsync stop
    Pop $0
  fresh:

  File "${BIN}\zurtsync.exe"
  File "${BIN}\zurtsync-http.exe"
  File "${BIN}\zurtsync-eventos.exe"
  File "${BIN}\zurtsync-plugin-example.exe"
  ; The base schema of a branch without a download host (downloadhost).
  File "${SCHEMA}"

  ; The sample configuration, only where none exists in any format: an
  ; administrator's configuration is never replaced.
  FindFirst $0 $1 "$INSTDIR\config.*"
  FindClose $0
  StrCmp $1 "" 0 +2
    File "/oname=config.json" "${CONFIG}"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ZURT Sync"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "zurtsync"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zurtsync.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; A first installation registers the service; on an update it exists already.
  !insertmacro Zurtsync install
  Pop $0
  ; A service manager may take a moment to offer a service it has just
  ; registered (Wine's was seen doing so): a few tries, two seconds apart.
  StrCpy $2 0
  start:
    !insertmacro Zurtsync start
    Pop $0
    StrCmp $0 "0" started
    IntOp $2 $2 + 1
    IntCmp $2 5 failed
    Sleep 2000
    Goto start
  failed:
    DetailPrint "The ZURTSYNC service did not start: see $INSTDIR\logs"
    IfSilent started
    MessageBox MB_ICONEXCLAMATION "The ZURTSYNC service did not start. Edit $INSTDIR\config.json, then start it from Services or with: zurtsync start"
  started:
SectionEnd

Section "Uninstall"
  SetRegView 64
  !insertmacro Zurtsync stop
  Pop $0
  !insertmacro Zurtsync uninstall
  Pop $0
  SetOutPath "$TEMP"
  Delete "$INSTDIR\zurtsync.exe"
  Delete "$INSTDIR\zurtsync-http.exe"
  Delete "$INSTDIR\zurtsync-eventos.exe"
  Delete "$INSTDIR\zurtsync-plugin-example.exe"
  Delete "$INSTDIR\esquemazurt.json"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Removed only when empty: the configuration, logs and status stay.
  RMDir "$INSTDIR"
SectionEnd
