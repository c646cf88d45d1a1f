; Job files (*.tarvexjob) open with the window, for the user who installs it:
; under HKCU\Software\Classes, which needs no administrator rights. The
; uninstaller takes the association away again.
!ifndef TARVEX_FILE_ASSOCIATION_NSH
!define TARVEX_FILE_ASSOCIATION_NSH

!define TARVEX_JOB_EXTENSION ".tarvexjob"
!define TARVEX_JOB_PROGID "Tarvex.Job"
!define TARVEX_CLASSES "Software\Classes"
; SHCNE_ASSOCCHANGED: Explorer reads the associations again.
!define TARVEX_ASSOCIATIONS_CHANGED "System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'"

!macro TarvexRegisterJobFiles
  WriteRegStr HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_EXTENSION}" "" "${TARVEX_JOB_PROGID}"
  WriteRegStr HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_EXTENSION}" "Content Type" "application/x-tarvex-job"
  WriteRegStr HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_PROGID}" "" "Tarvex job"
  WriteRegStr HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_PROGID}\DefaultIcon" "" "$INSTDIR\tarvex.exe,0"
  WriteRegStr HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_PROGID}\shell\open\command" "" '"$INSTDIR\tarvex.exe" "%1"'
  ${TARVEX_ASSOCIATIONS_CHANGED}
!macroend

!macro TarvexUnregisterJobFiles
  Push $0
  ; The extension only while it is still ours: another program may have
  ; taken it since.
  ReadRegStr $0 HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_EXTENSION}" ""
  StrCmp $0 "${TARVEX_JOB_PROGID}" 0 +2
    DeleteRegKey HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_EXTENSION}"
  DeleteRegKey HKCU "${TARVEX_CLASSES}\${TARVEX_JOB_PROGID}"
  Pop $0
  ${TARVEX_ASSOCIATIONS_CHANGED}
!macroend

!endif
