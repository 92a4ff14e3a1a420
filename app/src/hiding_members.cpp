// The fifteen hiding operations as members of the dialog, on its paths.
#include "app/mirel_dlg.h"
#include "hiding/methods.h"

PicError CMirelDlg::Encode666() { return mirel::Encode666(*this, m_imageFile, m_dataFile, m_outputFile); }
PicError CMirelDlg::Encode777() { return mirel::Encode777(*this, m_imageFile, m_dataFile, m_outputFile); }
PicError CMirelDlg::Encode886() { return mirel::Encode886(*this, m_imageFile, m_dataFile, m_outputFile); }
PicError CMirelDlg::Encode68() { return mirel::Encode68(*this, m_imageFile, m_dataFile, m_outputFile); }
PicError CMirelDlg::Encode78() { return mirel::Encode78(*this, m_imageFile, m_dataFile, m_outputFile); }

PicError CMirelDlg::Decode666(const std::string& path) { return mirel::Decode666(*this, path); }
PicError CMirelDlg::Decode777(const std::string& path) { return mirel::Decode777(*this, path); }
PicError CMirelDlg::Decode886(const std::string& path) { return mirel::Decode886(*this, path); }
PicError CMirelDlg::Decode68(const std::string& path) { return mirel::Decode68(*this, path); }
PicError CMirelDlg::Decode78(const std::string& path) { return mirel::Decode78(*this, path); }

int CMirelDlg::Probe666(const std::string& path) { return mirel::Probe666(*this, path); }
int CMirelDlg::Probe777(const std::string& path) { return mirel::Probe777(*this, path); }
int CMirelDlg::Probe886(const std::string& path) { return mirel::Probe886(*this, path); }
int CMirelDlg::Probe68(const std::string& path) { return mirel::Probe68(*this, path); }
int CMirelDlg::Probe78(const std::string& path) { return mirel::Probe78(*this, path); }
