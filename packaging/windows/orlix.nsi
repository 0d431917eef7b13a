; The Windows installer of ORLIX for m410, built with NSIS (makensis runs on
; Linux too). build-installer.sh calls it; by hand:
;
;   makensis -DARCH=x86 -DEXE=/path/to/orlix.exe -DOUTFILE=ORLIX-setup.exe orlix.nsi
;
; Defines:
;   ARCH     x86 (the shipped installer, of the i686 exe) or amd64
;   EXE      the program to install as orlix.exe
;   OUTFILE  the installer to write
;   VERSION  optional: by default the file version of EXE's version block,
;            so that the installer, "Apps and features" and the exe agree
;   SIGN     optional: a command that signs the file named by its last
;            argument (the installer and the uninstaller)
;
; Command line of the installer:
;   /S          silent
;   /STARTUP    with /S: also start ORLIX at log-on for all users
;   /D=DIR      installation folder (last on the line, no quotes)
; and of the uninstaller (uninstall.exe in the installation folder):
;   /S          silent
;   /PURGE      also remove the settings (HKLM\SOFTWARE\Velmor\ORLIX)
;
; Exit codes: 0 done, 1 cancelled, 2 aborted (the installer's own), and
; 3 when a newer version is installed already.

Unicode true
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef ARCH
  !error "ARCH (x86 or amd64) is not defined"
!endif
!ifndef EXE
  !error "EXE (the orlix.exe to install) is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif
!if "${ARCH}" == "amd64"
  Target amd64-unicode
!else if "${ARCH}" == "x86"
  Target x86-unicode
!else
  !error "ARCH must be x86 or amd64"
!endif

!ifndef VERSION
  !getdllversion "${EXE}" ORLIX_EXE_VERSION_
  !define VERSION "${ORLIX_EXE_VERSION_1}.${ORLIX_EXE_VERSION_2}.${ORLIX_EXE_VERSION_3}.${ORLIX_EXE_VERSION_4}"
!endif

!ifdef SIGN
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
!endif

!define PRODUCT "ORLIX for m410"
!define PUBLISHER "Velmor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ORLIX"
!define SETTINGS_KEY "SOFTWARE\Velmor\ORLIX"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "ORLIX"
!define SERVICE "ORLIX"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
!if "${ARCH}" == "amd64"
  InstallDir "$PROGRAMFILES64\ORLIX"
!else
  InstallDir "$PROGRAMFILES\ORLIX"
!endif
; An upgrade goes into the folder of the installed version.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}. All rights reserved."

!define MUI_ABORTWARNING
!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\orlix.exe"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------
; Shared by the installer and the uninstaller.

; Each view of the registry matches the program's own: a 32-bit orlix.exe
; on 64-bit Windows reads its settings and Run keys through the 32-bit view.
!macro OrlixRegView
  !if "${ARCH}" == "amd64"
    SetRegView 64
  !endif
!macroend

; Ends every running orlix.exe (a program started at log-on, by hand, or by
; the service manager): its files are about to be replaced or removed. The
; program keeps nothing in memory that its settings do not hold already.
!macro OrlixStopRunning un
  Function ${un}StopRunning
    Call ${un}StopService
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM orlix.exe'
    Pop $0
    ; The image stays locked for a moment after the process has gone.
    StrCpy $1 0
    ${Do}
      ClearErrors
      ${IfNot} ${FileExists} "$INSTDIR\orlix.exe"
        ${Break}
      ${EndIf}
      FileOpen $2 "$INSTDIR\orlix.exe" a
      ${IfNot} ${Errors}
        FileClose $2
        ${Break}
      ${EndIf}
      Sleep 250
      IntOp $1 $1 + 1
    ${LoopUntil} $1 >= 40
  FunctionEnd
!macroend

; Stops the service "ORLIX" when one exists and runs, waiting up to 30 s;
; with $R9 = "delete", it also removes it.
!macro OrlixServiceControl un
  Function ${un}ServiceControl
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 0xF003F) p.r0'
    ${If} $0 == 0
      Return
    ${EndIf}
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 0xF01FF) p.r1'
    ${If} $1 != 0
      ; SERVICE_STATUS: seven 32-bit words; the state is the second.
      System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p.r2'
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.r3'
      System::Call '*$2(i, i .r4)'
      ${If} $3 != 0
      ${AndIf} $4 != 1
        DetailPrint "Stopping the service ${SERVICE}"
        System::Call 'advapi32::ControlService(p r1, i 1, p r2) i'
        StrCpy $5 0
        ${Do}
          System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.r3'
          System::Call '*$2(i, i .r4)'
          ${If} $3 == 0
          ${OrIf} $4 == 1
            ${Break}
          ${EndIf}
          Sleep 250
          IntOp $5 $5 + 1
        ${LoopUntil} $5 >= 120
      ${EndIf}
      ${If} $R9 == "delete"
        DetailPrint "Removing the service ${SERVICE}"
        System::Call 'advapi32::DeleteService(p r1) i'
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1) i'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0) i'
  FunctionEnd

  Function ${un}StopService
    StrCpy $R9 ""
    Call ${un}ServiceControl
  FunctionEnd
!macroend

!insertmacro OrlixServiceControl ""
!insertmacro OrlixServiceControl "un."
!insertmacro OrlixStopRunning ""
!insertmacro OrlixStopRunning "un."

; ---------------------------------------------------------------------------
; Installer

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all
  !insertmacro OrlixRegView
  Call StopRunning
  SetOutPath "$INSTDIR"
  File "/oname=orlix.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\orlix.exe" "" "$INSTDIR\orlix.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orlix.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Log-on start for every user: the Run key of the machine. The status
; window's own command writes the user's Run key; its menu sees both.
Section /o "Start ORLIX for m410 at log-on (all users)" SecStartup
  !insertmacro OrlixRegView
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\orlix.exe"'
SectionEnd

Function .onInit
  !insertmacro OrlixRegView
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/STARTUP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecStartup} ${SF_SELECTED}
  ${EndIf}

  ; Never over a newer version; an older one or the same is replaced in place.
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $2 != ""
    ${VersionCompare} "$2" "${VERSION}" $3
    ${If} $3 == 1
      IfSilent +2
        MessageBox MB_ICONSTOP "${PRODUCT} $2 is installed, which is newer than ${VERSION}."
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext all
  !insertmacro OrlixRegView
  Call un.StopRunning
  StrCpy $R9 "delete"
  Call un.ServiceControl

  Delete "${SHORTCUT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$INSTDIR\orlix.exe"
  ; The journal the program keeps beside itself.
  Delete "$INSTDIR\ORLIX.txt"
  Delete "$INSTDIR\ORLIX.old.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Remove the settings too" UnSecSettings
  !insertmacro OrlixRegView
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  ; The maker's key goes with its last product.
  DeleteRegKey /ifempty HKLM "SOFTWARE\Velmor"
SectionEnd

Function un.onInit
  !insertmacro OrlixRegView
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
