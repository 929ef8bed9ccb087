; The per-user installer of the Velmora launcher. packaging/make-release builds it with makensis
; and passes what the build knows:
;   VERSION   the release, as in CMakeLists.txt (1.2.3)
;   HOST      the service's web host the launcher was built for
;   PRODUCT   its name on Windows: Velmora, or for another host than the default a product of its
;             own, "Velmora (HOST)", with its own install folder, shortcuts and uninstall entry
;             (packaging/release.py's product())
;   MSI_UPGRADE_CODE  the UpgradeCode of the same host's MSI, whose install this one defers to
;   LAUNCHER  the velmora.exe to install (signed already, when the release is signed)
;   ICON      the installers' icon, an .ico file of 16 to 256 pixels
;   PICTURE   the welcome and finish pages' picture, 164 by 314 pixels, as a .bmp file
;   OUTFILE   the installer to write
;   SIGN      optional: a command that signs the file named after it, for the uninstaller
;
; It needs no elevation and writes only below the user's profile and HKCU. The uninstaller
; removes what the installer made, item by item, and the install folder only once it is empty:
; the user may have chosen a folder that holds their own files.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true ; its pages drawn at the screen's scale, not stretched as a bitmap (the uninstaller too)
RequestExecutionLevel user
SetCompressor /SOLID lzma
CRCCheck force  ; /NCRC cannot skip the check of a damaged download
SetDateSave off ; installed files get the time of the install, and the installer no build time

!define PUBLISHER "Velmora"
!define UNINSTALL_KEYS "Software\Microsoft\Windows\CurrentVersion\Uninstall" ; Apps and Features's
!define UNINSTALL_KEY "${UNINSTALL_KEYS}\${PRODUCT}"
; The exit status of a setup that changed nothing because a newer version is installed: Windows
; Installer's ERROR_PRODUCT_VERSION, "another version of this product is already installed".
; https://learn.microsoft.com/en-us/windows/win32/msi/error-codes
!define EXIT_NEWER_INSTALLED 1638
; The exit status of a setup that changed nothing because the MSI has installed the product for
; every user of the machine.
!define EXIT_INSTALLED_FOR_MACHINE 3
; The browser's profile of every Velmora, whatever its host: the launcher's --user-data-dir.
!define PROFILE "$TEMP\velmora-profile"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
!pragma warning disable 9100 ; no LegalCopyright, as the launcher's own version resource has none

!ifdef SIGN
	; The uninstaller is written while the installer is compiled; sign it before it goes in.
	!uninstfinalize '${SIGN} "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"
!include "nsDialogs.nsh" ; the window styles

; CreateFileW's and CreateWindowExW's, which no header here defines
!define GENERIC_READ 0x80000000
!define OPEN_EXISTING 3
!define WS_EX_LAYOUTRTL 0x00400000

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURE}"
!define MUI_WELCOMEPAGE_TEXT "$(welcomeText)"
!define MUI_FINISHPAGE_NOAUTOCLOSE ; the progress page stays, with its list of what was done
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(startVelmora)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.confirmShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.confirmLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the default; Persian where Windows' display language is Persian.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Farsi"

LangString launcherSection ${LANG_ENGLISH} "${PRODUCT}"
LangString launcherSection ${LANG_FARSI} "${PRODUCT}"
LangString desktopSection ${LANG_ENGLISH} "Desktop shortcut"
LangString desktopSection ${LANG_FARSI} "میانبر روی میز کار"
; What Velmora is, and that it installs for this user only: nothing here needs closing or
; rebooting, whatever the stock text says. $_CLICK is the language's own "Click Next".
LangString welcomeText ${LANG_ENGLISH} "${PRODUCT} opens the Velmora service in its own compact window, straight from your Start menu.$\r$\n$\r$\nSetup installs it for you alone, in your own user folder. It needs no administrator rights and changes nothing for anyone else who uses this computer.$\r$\n$\r$\n$_CLICK"
LangString welcomeText ${LANG_FARSI} "${PRODUCT} سرویس Velmora را در پنجره‌ای جمع‌وجور و جداگانه باز می‌کند، مستقیم از منوی شروع.$\r$\n$\r$\nاین برنامه فقط برای شما و در پوشهٔ کاربری خودتان نصب می‌شود. به دسترسی مدیر سیستم نیازی ندارد و برای دیگر کاربران این رایانه چیزی را تغییر نمی‌دهد.$\r$\n$\r$\n$_CLICK"
; What the components page's Description box shows for each component.
LangString launcherDescription ${LANG_ENGLISH} "${PRODUCT} itself, with a shortcut in the Start menu and an entry in Apps and Features to remove it. Always installed."
LangString launcherDescription ${LANG_FARSI} "خود ${PRODUCT}، با میانبری در منوی شروع و ورودی‌ای در «برنامه‌ها و ویژگی‌ها» برای حذف آن. همیشه نصب می‌شود."
LangString desktopDescription ${LANG_ENGLISH} "A shortcut on your desktop that opens ${PRODUCT}."
LangString desktopDescription ${LANG_FARSI} "میانبری روی میز کار شما که ${PRODUCT} را باز می‌کند."
LangString installedForMachine ${LANG_ENGLISH} "${PRODUCT} is installed already for everyone who uses this computer: start it from the Start menu. Setup changed nothing."
LangString installedForMachine ${LANG_FARSI} "${PRODUCT} از پیش برای همهٔ کاربران این رایانه نصب است: آن را از منوی شروع اجرا کنید. برنامهٔ نصب چیزی را تغییر نداد."
; $0: the version installed.
LangString newerInstalled ${LANG_ENGLISH} "${PRODUCT} $0 is installed already, which is newer than this ${PRODUCT} ${VERSION}. Setup changed nothing."
LangString newerInstalled ${LANG_FARSI} "${PRODUCT} $0 از پیش نصب است که از این ${PRODUCT} ${VERSION} جدیدتر است. برنامهٔ نصب چیزی را تغییر نداد."
LangString startVelmora ${LANG_ENGLISH} "Start ${PRODUCT}"
LangString startVelmora ${LANG_FARSI} "اجرای ${PRODUCT}"
LangString removeData ${LANG_ENGLISH} "Also remove Velmora's browsing data: sign-ins, cookies and cache"
LangString removeData ${LANG_FARSI} "داده‌های مرور Velmora هم حذف شود: ورودها، کوکی‌ها و حافظهٔ نهان"
; $R1: the other Velmora's name in Apps and Features.
LangString dataKeptForOther ${LANG_ENGLISH} "Velmora's browsing data stays: $R1 is still installed and uses it too."
LangString dataKeptForOther ${LANG_FARSI} "داده‌های مرور Velmora باقی ماند: $R1 هنوز نصب است و از آن هم استفاده می‌کند."
LangString dataInUse ${LANG_ENGLISH} "Velmora's browsing data stays as it was: an open Velmora window is using it. To remove it, close every Velmora window, then delete the folder ${PROFILE}."
LangString dataInUse ${LANG_FARSI} "داده‌های مرور Velmora دست‌نخورده باقی ماند: یک پنجرهٔ باز Velmora از آن استفاده می‌کند. برای حذف آن، همهٔ پنجره‌های Velmora را ببندید و سپس پوشهٔ ${PROFILE} را حذف کنید."

Section "$(launcherSection)" launcherFiles
	SectionIn RO
	SetOutPath "$INSTDIR" ; also the shortcut's working folder
	File "/oname=velmora.exe" "${LAUNCHER}"
	WriteUninstaller "$INSTDIR\uninstall.exe"
	CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

	WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
	WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
	WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
	WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe"
	WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
	WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
	WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
	WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://${HOST}/"
	WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
	WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
	; In KiB, of the two files installed (not of the folder, which may hold the user's own).
	${GetSize} "$INSTDIR" "/M=velmora.exe /S=0B /G=0" $0 $1 $2
	${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0B /G=0" $1 $2 $3
	IntOp $0 $0 + $1
	IntOp $0 $0 + 1023
	IntOp $0 $0 / 1024
	WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(desktopSection)" desktopShortcut
	CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
	!insertmacro MUI_DESCRIPTION_TEXT ${launcherFiles} "$(launcherDescription)"
	!insertmacro MUI_DESCRIPTION_TEXT ${desktopShortcut} "$(desktopDescription)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
	; Installed for every user by the MSI: a second install for this user would only give two
	; entries of one name. MsiEnumRelatedProducts finds any version by the UpgradeCode.
	; https://learn.microsoft.com/en-us/windows/win32/api/msi/nf-msi-msienumrelatedproductsw
	System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r2) i .r3'
	${If} $3 == 0
		MessageBox MB_OK|MB_ICONINFORMATION "$(installedForMachine)" /SD IDOK
		SetErrorLevel ${EXIT_INSTALLED_FOR_MACHINE}
		Quit
	${EndIf}
	; Over a newer version it changes nothing, as the MSI refuses its downgrade; the same version
	; again repairs, and an older one is upgraded.
	ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
	${If} $0 != ""
		${VersionCompare} "${VERSION}" "$0" $1 ; 2: the installed one is newer
		${If} $1 == 2
			MessageBox MB_OK|MB_ICONSTOP "$(newerInstalled)" /SD IDOK
			SetErrorLevel ${EXIT_NEWER_INSTALLED}
			Quit
		${EndIf}
	${EndIf}
	; A silent install makes the desktop shortcut only when asked: setup.exe /S /desktop
	${If} ${Silent}
		${GetParameters} $0
		ClearErrors
		${GetOptions} $0 "/desktop" $1
		${If} ${Errors}
			!insertmacro UnselectSection ${desktopShortcut}
		${EndIf}
	${EndIf}
FunctionEnd

Var removeData ; 1: remove the browser's profile too (the confirm page's box, or /removedata)
Var removeDataBox

Section "Uninstall"
	Delete "$SMPROGRAMS\${PRODUCT}.lnk"
	Delete "$DESKTOP\${PRODUCT}.lnk"
	Delete "$INSTDIR\velmora.exe"
	Delete "$INSTDIR\uninstall.exe"
	RMDir "$INSTDIR" ; only when empty; never /r
	DeleteRegKey HKCU "${UNINSTALL_KEY}"
	; The browser's profile is the person's: it stays, so that a reinstall finds them signed in,
	; unless they ask for it to go.
	${If} $removeData == 1
		Call un.removeBrowsingData
	${EndIf}
SectionEnd

Function un.onInit
	${GetParameters} $0
	ClearErrors
	${GetOptions} $0 "/removedata" $1
	${IfNot} ${Errors}
		StrCpy $removeData 1
	${EndIf}
FunctionEnd

; The box goes below the folder's field, as wide and as high, so that it scales with the page.
Function un.confirmShow
	System::Call '*(i, i, i, i) p .r0'
	System::Call 'user32::GetWindowRect(p $mui.UnConfirmPage.Directory, p r0)'
	System::Call 'user32::MapWindowPoints(p 0, p $mui.UnConfirmPage, p r0, i 2)'
	System::Call '*$0(i .r1, i .r2, i .r3, i .r4)'
	System::Free $0
	IntOp $3 $3 - $1 ; width
	IntOp $4 $4 - $2 ; height
	IntOp $2 $2 + $4
	IntOp $2 $2 + $4
	StrCpy $5 0
	${If} "$(^RTL)" == 1
		StrCpy $5 ${WS_EX_LAYOUTRTL}
	${EndIf}
	System::Call 'user32::CreateWindowExW(i $5, w "BUTTON", w "$(removeData)", \
		i ${WS_CHILD}|${WS_VISIBLE}|${WS_TABSTOP}|${BS_AUTOCHECKBOX}, i $1, i $2, i $3, i $4, \
		p $mui.UnConfirmPage, p 0, p 0, p 0) p .s'
	Pop $removeDataBox
	SendMessage $mui.UnConfirmPage.Text ${WM_GETFONT} 0 0 $0
	SendMessage $removeDataBox ${WM_SETFONT} $0 1
	${If} $removeData == 1
		SendMessage $removeDataBox ${BM_SETCHECK} ${BST_CHECKED} 0
	${EndIf}
FunctionEnd

Function un.confirmLeave
	SendMessage $removeDataBox ${BM_GETCHECK} 0 0 $0
	${If} $0 == ${BST_CHECKED}
		StrCpy $removeData 1
	${Else}
		StrCpy $removeData 0
	${EndIf}
FunctionEnd

; $R1: the Apps and Features name of a Velmora that ROOT holds, other than this one, else as it was.
!macro otherVelmoraIn ROOT
	StrCpy $R3 0
	${Do}
		EnumRegKey $R4 ${ROOT} "${UNINSTALL_KEYS}" $R3
		${IfThen} $R4 == "" ${|} ${ExitDo} ${|}
		IntOp $R3 $R3 + 1
		${IfThen} "${ROOT}\$R4" == "HKCU\${PRODUCT}" ${|} ${Continue} ${|}
		ReadRegStr $R5 ${ROOT} "${UNINSTALL_KEYS}\$R4" "Publisher"
		${If} $R5 == "${PUBLISHER}"
			ReadRegStr $R1 ${ROOT} "${UNINSTALL_KEYS}\$R4" "DisplayName"
			${IfThen} $R1 == "" ${|} StrCpy $R1 $R4 ${|}
			${ExitDo}
		${EndIf}
	${Loop}
!macroend

; Locate's callback: the first file that another program holds open, in $R2. Opening it with no
; sharing fails while any other handle is open on it.
; https://learn.microsoft.com/en-us/windows/win32/fileio/creating-and-opening-files
Function un.heldOpen
	System::Call 'kernel32::CreateFileW(w R9, i ${GENERIC_READ}, i 0, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r0'
	${If} $0 == -1
		StrCpy $R2 $R9
		Push StopLocate
		Return
	${EndIf}
	System::Call 'kernel32::CloseHandle(p r0)'
	Push ""
FunctionEnd

; Removes the profile whole or not at all. Every Velmora on the machine shares it, so it stays
; while another one is installed; and while a browser has any file of it open it stays, rather
; than lose half a profile that the browser then runs on. It is moved aside before it is
; removed: a browser started meanwhile makes a new one, and Windows refuses to move a folder
; that holds an open file, whatever the check before missed.
Function un.removeBrowsingData
	${IfNot} ${FileExists} "${PROFILE}\*.*"
		Return
	${EndIf}
	StrCpy $R1 ""
	!insertmacro otherVelmoraIn HKCU
	${If} $R1 == ""
		!insertmacro otherVelmoraIn HKLM
	${EndIf}
	${If} $R1 != ""
		DetailPrint "$(dataKeptForOther)"
		MessageBox MB_OK|MB_ICONINFORMATION "$(dataKeptForOther)" /SD IDOK
		Return
	${EndIf}
	StrCpy $R2 ""
	${Locate} "${PROFILE}" "/L=F" un.heldOpen
	StrCpy $R0 "${PROFILE}.removing"
	RMDir /r "$R0" ; what an earlier removal left
	ClearErrors
	${If} $R2 == ""
		Rename "${PROFILE}" "$R0"
	${EndIf}
	${If} $R2 != ""
	${OrIf} ${Errors}
		DetailPrint "$(dataInUse)"
		MessageBox MB_OK|MB_ICONEXCLAMATION "$(dataInUse)" /SD IDOK
		Return
	${EndIf}
	RMDir /r "$R0"
FunctionEnd
