; The per-user installer of the Windows client. package.cmake runs makensis with
;   DEFINITIONS  the generated definitions.nsh (names, version, runtime facts)
;   MESSAGES     the installer's own texts in English and Russian, generated from ru.po
;   STAGED_EXE   the stripped executable to install
;   STAGED_NOTICES  the notices of the third-party code in the executable
;   OUTFILE      where the installer goes
;   VERSION      (optional) a version other than the project's
;   SIGN_UNINSTALLER  (optional) a command that signs the uninstaller at %1
;
; Installs for the current user only, without administrator rights, into
; %LOCALAPPDATA%\Programs\<product>; registers the uninstaller under the current user's
; Uninstall key; never replaces a newer version; never removes the web view profile unless the
; user asks for it.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "${DEFINITIONS}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define UNINSTALLER "uninstall.exe"
!define NOTICES "THIRD-PARTY-NOTICES.txt"
; What a newer version left installed stops this one: the status deployment tools know for
; "another version of this product is already installed".
!define ERROR_PRODUCT_VERSION 1638
!define PROFILE_DIR "$LOCALAPPDATA\${APP_ID}"

!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER}'
!endif

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An existing installation is upgraded where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY_NAME}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

; --- pages ------------------------------------------------------------------------------------

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNCOMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW OfferRunOnlyWithRuntime
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the fallback; otherwise the user's interface language decides.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

; Our own texts, in English and Russian, generated from ru.po.
!include "${MESSAGES}"

; --- shared functions -------------------------------------------------------------------------

; Closes every running copy (each has one window of the program's class) the way its close
; button would, after asking the user unless the run is silent. Quits with status 3 if a copy
; stays.
!macro DefineCloseRunningCopies PREFIX
Function ${PREFIX}CloseRunningCopies
  Push $0
  Push $1
  Push $2
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 <> 0
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$(AppRunning)" /SD IDOK IDOK close
    Abort
  close:
    StrCpy $1 0
    ${Do}
      FindWindow $0 "${WINDOW_CLASS}"
      ${If} $0 = 0
        ${Break}
      ${EndIf}
      ${If} $1 >= 100
        MessageBox MB_OK|MB_ICONSTOP "$(AppStillRunning)" /SD IDOK
        SetErrorLevel 3
        Quit
      ${EndIf}
      ; Ten seconds in all, asking again every second.
      IntOp $2 $1 % 10
      ${If} $2 = 0
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
      ${EndIf}
      Sleep 100
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  ; A copy without a window (one showing only its missing-runtime message, say) holds its file
  ; too, as does a closed copy that has not ended yet: the file must open for writing within
  ; five seconds, or nothing is changed.
  ${If} ${FileExists} "$INSTDIR\${EXE_NAME}"
    StrCpy $1 0
    ${Do}
      ClearErrors
      FileOpen $0 "$INSTDIR\${EXE_NAME}" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      ${If} $1 >= 50
        MessageBox MB_OK|MB_ICONSTOP "$(AppStillRunning)" /SD IDOK
        SetErrorLevel 3
        Quit
      ${EndIf}
      Sleep 100
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DefineCloseRunningCopies ""
!insertmacro DefineCloseRunningCopies "un."

; --- the WebView2 Runtime, looked up as the program's loader does -----------------------------

; Pushes 1 when the text is four dot-separated runs of 1 to 9 digits, else 0.
Function IsRuntimeVersion
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $1 0  ; position
  StrCpy $3 1  ; parts seen
  StrCpy $4 0  ; digits in the current part
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
      ${Break}
    ${ElseIf} $2 == "."
      ${If} $4 = 0
        StrCpy $3 0
        ${Break}
      ${EndIf}
      IntOp $3 $3 + 1
      StrCpy $4 0
    ${Else}
      ${StrFilter} $2 "1" "" "" $2
      ${If} $2 == ""
        StrCpy $3 0
        ${Break}
      ${EndIf}
      IntOp $4 $4 + 1
      ${If} $4 > 9
        StrCpy $3 0
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  ${If} $3 = 4
  ${AndIf} $4 > 0
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Pushes 1 when a runtime folder (the registry's EBWebView value) is usable: its last path
; component is a version at or above the loader's floor and the x64 engine DLL is in it.
Function IsUsableRuntimeFolder
  Exch $0
  Push $1
  Push $2
  Push $3
  ; The last path component, ignoring trailing separators.
  StrCpy $1 $0
  ${Do}
    StrCpy $2 $1 1 -1
    ${If} $2 == "\"
    ${OrIf} $2 == "/"
      StrCpy $1 $1 -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  StrLen $3 $1
  ${Do}
    ${If} $3 = 0
      ${Break}
    ${EndIf}
    IntOp $3 $3 - 1
    StrCpy $2 $1 1 $3
    ${If} $2 == "\"
    ${OrIf} $2 == "/"
      IntOp $3 $3 + 1
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $1 $1 "" $3
  Push $1
  Call IsRuntimeVersion
  Pop $2
  ${If} $2 = 1
    ${VersionCompare} $1 "${MINIMUM_RUNTIME_VERSION}" $2
    ${If} $2 = 2
      StrCpy $2 0
    ${Else}
      StrCpy $3 $0 1 -1
      ${If} $3 != "\"
      ${AndIf} $3 != "/"
        StrCpy $0 "$0\"
      ${EndIf}
      StrCpy $0 "$0EBWebView\x64\EmbeddedBrowserWebView.dll"
      ${If} ${FileExists} $0
      ${AndIfNot} ${FileExists} "$0\*.*"
        StrCpy $2 1
      ${Else}
        StrCpy $2 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $0 $2
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; One registry location: sets $R9 to 1 when it names a usable runtime.
!macro ProbeRuntime HIVE CLIENT
  ${If} $R9 = 0
    ClearErrors
    ReadRegStr $R8 ${HIVE} "${CLIENT_STATE_KEY}${CLIENT}" "EBWebView"
    ${If} $R8 != ""
      Push $R8
      Call IsUsableRuntimeFolder
      Pop $R9
    ${EndIf}
  ${EndIf}
!macroend

; $R9 = 1 when a runtime is installed: each channel in the loader's order, per-machine before
; per-user, in the 32-bit registry view that the loader reads.
Function FindRuntime
  Push $R8
  StrCpy $R9 0
  SetRegView 32
  !insertmacro ProbeAllRuntimeChannels
  SetRegView default
  Pop $R8
FunctionEnd

; Without a runtime the program cannot start: say so and offer the download page. A silent
; install says nothing.
Function CheckRuntime
  Call FindRuntime
  ${If} $R9 = 0
    MessageBox MB_YESNO|MB_ICONINFORMATION "$(RuntimeMissing)" /SD IDNO IDNO done
    ExecShell "open" "${RUNTIME_URL}"
  done:
  ${EndIf}
FunctionEnd

; Pushes the size of a file in bytes (0 when it cannot be opened).
Function FileSize
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 $0 r
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    FileSeek $1 0 END $0
    FileClose $1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; --- installer ----------------------------------------------------------------------------------

Var Upgrade
; The version the Uninstall key names, as the messages show it.
Var InstalledVersion

Function .onInit
  ClearErrors
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $Upgrade 1
  ${EndIf}
  ; An older installer never goes over a newer version; the same version installs again.
  ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $InstalledVersion != ""
    ${VersionCompare} $InstalledVersion "${VERSION}" $0
    ${If} $0 = 1
      MessageBox MB_OK|MB_ICONSTOP "$(NewerInstalled)" /SD IDOK
      SetErrorLevel ${ERROR_PRODUCT_VERSION}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $Upgrade = 1
    Abort
  ${EndIf}
FunctionEnd

; Running the program from the last page makes sense only when it can start.
Function OfferRunOnlyWithRuntime
  ${If} $R9 = 0
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Section "-Install"
  Call CloseRunningCopies
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${STAGED_EXE}"
  File "/oname=${NOTICES}" "${STAGED_NOTICES}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  Push "$INSTDIR\${EXE_NAME}"
  Call FileSize
  Pop $0
  Push "$INSTDIR\${UNINSTALLER}"
  Call FileSize
  Pop $1
  IntOp $0 $0 + $1
  Push "$INSTDIR\${NOTICES}"
  Call FileSize
  Pop $1
  IntOp $0 $0 + $1
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
  ; _?= runs the uninstaller where it is, and whoever started it waits for the work and gets
  ; its status; without it the uninstaller hands the work to a copy of itself in the
  ; temporary folder and ends at once with 0.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" \
              '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckRuntime
SectionEnd

; --- uninstaller --------------------------------------------------------------------------------

Section "un.${PRODUCT_NAME}" SectionProgram
  SectionIn RO
  Call un.CloseRunningCopies
  ; The program first: while it stays, everything else stays too, and the status says so.
  Delete "$INSTDIR\${EXE_NAME}"
  ${If} ${FileExists} "$INSTDIR\${EXE_NAME}"
    MessageBox MB_OK|MB_ICONSTOP "$(AppStillRunning)" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${NOTICES}"
  ; Fails while this very file runs (_?=); un.onUninstSuccess sees to it then.
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The per-user programs folder goes too when nothing else is left in it.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked unless the user ticks it, or an administrator passes /REMOVEPROFILE.
Section /o "un.$(RemoveProfile)" SectionProfile
  RMDir /r "${PROFILE_DIR}"
SectionEnd

; A running program's file cannot be deleted. When the uninstaller ran where it is, a hidden
; command interpreter removes it and the emptied folders as soon as this process has ended
; (it tries again every second, for at most two minutes). The loop's body starts with a plain
; parenthesis: Wine's cmd misreads "do @(".
Function un.onUninstSuccess
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ; Started in the folder it removes, it could not remove it (nor could this process).
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" \
      '/d /q /c for /l %i in (1,1,120) do (del /f /q "$INSTDIR\${UNINSTALLER}" 2>nul & (if not exist "$INSTDIR\${UNINSTALLER}" (rd "$INSTDIR" 2>nul & rd "$LOCALAPPDATA\Programs" 2>nul & exit)) & ping -n 2 127.0.0.1 >nul)' \
      SW_HIDE
  ${EndIf}
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEPROFILE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionProfile}
  ${EndIf}
FunctionEnd
