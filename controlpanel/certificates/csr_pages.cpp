// The certificate signing request and self-signed certificate dialogs.
#include "controlpanel/certificates/csr_pages.h"

#include <imgui.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controlpanel/certificates/https_check.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/settings/general_settings.h"
#include "controlpanel/widgets/inputs.h"
#include "controlpanel/widgets/message_box.h"
#include "controlpanel/widgets/modal_dialog.h"
#include "controlpanel/widgets/theme.h"
#include "controlpanel/widgets/widgets.h"
#include "service/datahome/data_home.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_make.h"

namespace {

constexpr char kCsrDialog[] = "Create Certificate Signing Request";
constexpr char kCertDialog[] = "Create Self Signed Certificate";
constexpr char kImportTitle[] = "Select CSR or Certificate file";
constexpr char kFolderTitle[] = "Select folder to save CSR file and private key file";

time_t (*gClock)() = nullptr;
time_t Now() { return gClock != nullptr ? gClock() : time(nullptr); }

std::string Ymd(time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  char text[40];
  snprintf(text, sizeof text, "%d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

// The first entry of nid in the name, at most 390 bytes.
std::string Entry(X509_NAME* name, int nid) {
  const int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  if (text.size() > 390) text.resize(390);
  return text;
}

void Fill(X509_NAME* name, std::string out[6]) {
  const int nids[6] = {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                       NID_localityName, NID_stateOrProvinceName, NID_countryName};
  for (int i = 0; i < 6; ++i) out[i] = Entry(name, nids[i]);
}

int NoPassword(char*, int, int, void*) { return 0; }

template <typename Read>
int ReadSubject(const std::string& path, std::string out[6], Read read) {
  for (int i = 0; i < 6; ++i) out[i].clear();
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) return 1;
  const int rc = read(f, out) ? 0 : 2;
  fclose(f);
  ERR_clear_error();
  return rc;
}

void Empty(nv_csr_dialog_t* d) {
  for (auto& field : d->fields) field[0] = 0;
  d->country = kCsrDefaultCountry;
}

bool AnyEmpty(const nv_csr_dialog_t& d) {
  for (const auto& field : d.fields)
    if (field[0] == 0) return true;
  return false;
}

nv_cert_subject_t SubjectOf(const nv_csr_dialog_t& d) {
  nv_cert_subject_t s;
  s.commonName = d.fields[kCsrCn];
  s.unit = d.fields[kCsrOu];
  s.organization = d.fields[kCsrO];
  s.locality = d.fields[kCsrL];
  s.state = d.fields[kCsrSt];
  const std::vector<CsrCountry>& list = CsrCountryList();
  s.country = list[size_t(d.country >= 0 && size_t(d.country) < list.size() ? d.country : kCsrDefaultCountry)].code;
  return s;
}

// The six fields with their labels and hints.
void DrawSubjectFields(nv_csr_dialog_t& d, const char* suffix) {
  static const struct {
    const char* label;
    const char* id;
    const char* hint;
  } rows[5] = {
      {"Common Name\n(the domain name of the internet host server;\na certificate issued for www.example.com\n"
       "does not work for example.com)",
       "##csr_domain", "www.example.com"},
      {"Organizational unit/Department\n(division or unit within a company)", "##csr_dept", "My Department"},
      {"Company/Organization\n(@ or & must be spelled out or omitted)", "##csr_org", "My Company, LLC"},
      {"Locality/City\n(spell out full name without abbreviation)", "##csr_city", "Springfield"},
      {"State/Province\n(spell out full name without abbreviation)", "##csr_state", "Illinois"},
  };
  const float column = ThemeScaled(330);
  for (int i = 0; i < 5; ++i) {
    const float top = ImGui::GetCursorPosY();
    ImGui::TextUnformatted(rows[i].label);
    const float bottom = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(column, top + (bottom - top - ImGui::GetFrameHeight()) / 2));
    ImGui::SetNextItemWidth(ThemeScaled(300));
    UnderlinedInputText((std::string(rows[i].id) + suffix).c_str(), d.fields[i], sizeof d.fields[i], 0,
                        rows[i].hint);
    ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()) + ImGui::GetStyle().ItemSpacing.y);
  }
  const float top = ImGui::GetCursorPosY();
  ImGui::TextUnformatted("Country\n(select country name and its code)");
  const float bottom = ImGui::GetCursorPosY();
  ImGui::SetCursorPos(ImVec2(column, top + (bottom - top - ImGui::GetFrameHeight()) / 2));
  static std::vector<std::string> labels;
  static std::vector<const char*> items;
  if (labels.empty()) {
    for (const CsrCountry& c : CsrCountryList()) {
      char text[81];
      snprintf(text, sizeof text, "%s [%s]", c.name, c.code);
      labels.emplace_back(text);
    }
    for (const std::string& l : labels) items.push_back(l.c_str());
  }
  ImGui::SetNextItemWidth(ThemeScaled(300));
  StyledCombo((std::string("##csr_country") + suffix).c_str(), items[size_t(d.country)], items.data(),
              int(items.size()), &d.country);
  ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()) + ImGui::GetStyle().ItemSpacing.y);
}

// The import button and its browser; the boxes' ids are the dialog's.
void DrawImport(CNVGUI& gui, nv_csr_dialog_t& d, const char* button, const char* openId, const char* parseId) {
  if (SecondaryButton(button, ImVec2(0, 0))) d.importOpen = true;
  const std::vector<FileFilter> filters = {{"CSR Files", "*.csr;*.req;*.pem;*.p10;*.txt"}, {"All Files", "*.*"}};
  char chosen[kPathMaxBytes + 2] = {};
  const std::string start = CertificateFolder(gui);
  if (OpenFileDialog(&d.importOpen, kImportTitle, start.c_str(), filters, chosen, sizeof chosen)) {
    const int rc = ImportSubject(&d, chosen);
    if (rc == 1) ShowMessageBox(openId, "Could not open file", "Could not open CSR or Certificate file!", kMessageError);
    if (rc == 2)
      ShowMessageBox(parseId, "Could not parse file", "Could not parse CSR or Certificate file!", kMessageError);
  }
  DrawMessageBox(openId, nullptr, nullptr);
  DrawMessageBox(parseId, nullptr, nullptr);
}

}  // namespace

const std::vector<CsrCountry>& CsrCountryList() {
  static const std::vector<CsrCountry> list = {
    {"Afghanistan", "AF"},
    {"Aland Islands", "AX"},
    {"Albania", "AL"},
    {"Algeria", "DZ"},
    {"American Samoa", "AS"},
    {"Andorra", "AD"},
    {"Angola", "AO"},
    {"Anguilla", "AI"},
    {"Antarctica", "AQ"},
    {"Antigua and Barbuda", "AG"},
    {"Argentina", "AR"},
    {"Armenia", "AM"},
    {"Aruba", "AW"},
    {"Australia", "AU"},
    {"Austria", "AT"},
    {"Azerbaijan", "AZ"},
    {"Bahamas", "BS"},
    {"Bahrain", "BH"},
    {"Bangladesh", "BD"},
    {"Barbados", "BB"},
    {"Belarus", "BY"},
    {"Belgium", "BE"},
    {"Belize", "BZ"},
    {"Benin", "BJ"},
    {"Bermuda", "BM"},
    {"Bhutan", "BT"},
    {"Bolivia, Plurinational State of", "BO"},
    {"Bonaire, Sint Eustatius and Saba", "BQ"},
    {"Bosnia and Herzegovina", "BA"},
    {"Botswana", "BW"},
    {"Bouvet Island", "BV"},
    {"Brazil", "BR"},
    {"British Indian Ocean Territory", "IO"},
    {"Brunei Darussalam", "BN"},
    {"Bulgaria", "BG"},
    {"Burkina Faso", "BF"},
    {"Burundi", "BI"},
    {"Cambodia", "KH"},
    {"Cameroon", "CM"},
    {"Canada", "CA"},
    {"Cape Verde", "CV"},
    {"Cayman Islands", "KY"},
    {"Central African Republic", "CF"},
    {"Chad", "TD"},
    {"Chile", "CL"},
    {"China", "CN"},
    {"Christmas Island", "CX"},
    {"Cocos (Keeling) Islands", "CC"},
    {"Colombia", "CO"},
    {"Comoros", "KM"},
    {"Congo", "CG"},
    {"Congo, the Democratic Republic of the", "CD"},
    {"Cook Islands", "CK"},
    {"Costa Rica", "CR"},
    {"Cote D'Ivoire", "CI"},
    {"Croatia", "HR"},
    {"Cuba", "CU"},
    {"Curacao", "CW"},
    {"Cyprus", "CY"},
    {"Czech Republic", "CZ"},
    {"Denmark", "DK"},
    {"Djibouti", "DJ"},
    {"Dominica", "DM"},
    {"Dominican Republic", "DO"},
    {"Ecuador", "EC"},
    {"Egypt", "EG"},
    {"El Salvador", "SV"},
    {"Equatorial Guinea", "GQ"},
    {"Eritrea", "ER"},
    {"Estonia", "EE"},
    {"Ethiopia", "ET"},
    {"Falkland Islands (Malvinas)", "FK"},
    {"Faroe Islands", "FO"},
    {"Fiji", "FJ"},
    {"Finland", "FI"},
    {"France", "FR"},
    {"French Guiana", "GF"},
    {"French Polynesia", "PF"},
    {"French Southern Territories", "TF"},
    {"Gabon", "GA"},
    {"Gambia", "GM"},
    {"Georgia", "GE"},
    {"Germany", "DE"},
    {"Ghana", "GH"},
    {"Gibraltar", "GI"},
    {"Greece", "GR"},
    {"Greenland", "GL"},
    {"Grenada", "GD"},
    {"Guadeloupe", "GP"},
    {"Guam", "GU"},
    {"Guatemala", "GT"},
    {"Guernsey", "GG"},
    {"Guinea", "GN"},
    {"Guinea-Bissau", "GW"},
    {"Guyana", "GY"},
    {"Haiti", "HT"},
    {"Heard Island and Mcdonald Islands", "HM"},
    {"Holy See (Vatican City State)", "VA"},
    {"Honduras", "HN"},
    {"Hong Kong", "HK"},
    {"Hungary", "HU"},
    {"Iceland", "IS"},
    {"India", "IN"},
    {"Indonesia", "ID"},
    {"Iran, Islamic Republic of", "IR"},
    {"Iraq", "IQ"},
    {"Ireland", "IE"},
    {"Isle of Man", "IM"},
    {"Israel", "IL"},
    {"Italy", "IT"},
    {"Jamaica", "JM"},
    {"Japan", "JP"},
    {"Jersey", "JE"},
    {"Jordan", "JO"},
    {"Kazakhstan", "KZ"},
    {"Kenya", "KE"},
    {"Kiribati", "KI"},
    {"Korea, Democratic People's Republic of", "KP"},
    {"Korea, Republic of", "KR"},
    {"Kuwait", "KW"},
    {"Kyrgyzstan", "KG"},
    {"Lao People's Democratic Republic", "LA"},
    {"Latvia", "LV"},
    {"Lebanon", "LB"},
    {"Lesotho", "LS"},
    {"Liberia", "LR"},
    {"Libyan Arab Jamahiriya", "LY"},
    {"Liechtenstein", "LI"},
    {"Lithuania", "LT"},
    {"Luxembourg", "LU"},
    {"Macao", "MO"},
    {"Macedonia, Former Yugoslav Republic of", "MK"},
    {"Madagascar", "MG"},
    {"Malawi", "MW"},
    {"Malaysia", "MY"},
    {"Maldives", "MV"},
    {"Mali", "ML"},
    {"Malta", "MT"},
    {"Marshall Islands", "MH"},
    {"Martinique", "MQ"},
    {"Mauritania", "MR"},
    {"Mauritius", "MU"},
    {"Mayotte", "YT"},
    {"Mexico", "MX"},
    {"Micronesia, Federated States of", "FM"},
    {"Moldova, Republic of", "MD"},
    {"Monaco", "MC"},
    {"Mongolia", "MN"},
    {"Montenegro", "ME"},
    {"Montserrat", "MS"},
    {"Morocco", "MA"},
    {"Mozambique", "MZ"},
    {"Myanmar", "MM"},
    {"Namibia", "NA"},
    {"Nauru", "NR"},
    {"Nepal", "NP"},
    {"Netherlands", "NL"},
    {"Netherlands Antilles", "AN"},
    {"New Caledonia", "NC"},
    {"New Zealand", "NZ"},
    {"Nicaragua", "NI"},
    {"Niger", "NE"},
    {"Nigeria", "NG"},
    {"Niue", "NU"},
    {"Norfolk Island", "NF"},
    {"Northern Mariana Islands", "MP"},
    {"Norway", "NO"},
    {"Oman", "OM"},
    {"Pakistan", "PK"},
    {"Palau", "PW"},
    {"Palestinian Territory, Occupied", "PS"},
    {"Panama", "PA"},
    {"Papua New Guinea", "PG"},
    {"Paraguay", "PY"},
    {"Peru", "PE"},
    {"Philippines", "PH"},
    {"Pitcairn", "PN"},
    {"Poland", "PL"},
    {"Portugal", "PT"},
    {"Puerto Rico", "PR"},
    {"Qatar", "QA"},
    {"Reunion", "RE"},
    {"Romania", "RO"},
    {"Russian Federation", "RU"},
    {"Rwanda", "RW"},
    {"Saint Helena", "SH"},
    {"Saint Kitts and Nevis", "KN"},
    {"Saint Lucia", "LC"},
    {"Saint Pierre and Miquelon", "PM"},
    {"Saint Vincent and the Grenadines", "VC"},
    {"Samoa", "WS"},
    {"San Marino", "SM"},
    {"Sao Tome and Principe", "ST"},
    {"Saudi Arabia", "SA"},
    {"Senegal", "SN"},
    {"Serbia", "RS"},
    {"Seychelles", "SC"},
    {"Sierra Leone", "SL"},
    {"Singapore", "SG"},
    {"Sint Maarten (Dutch part)", "SX"},
    {"Slovakia", "SK"},
    {"Slovenia", "SI"},
    {"Solomon Islands", "SB"},
    {"Somalia", "SO"},
    {"South Africa", "ZA"},
    {"South Georgia and South Sandwich Islands", "GS"},
    {"South Sudan", "SS"},
    {"Spain", "ES"},
    {"Sri Lanka", "LK"},
    {"Sudan", "SD"},
    {"Suriname", "SR"},
    {"Svalbard and Jan Mayen", "SJ"},
    {"Swaziland", "SZ"},
    {"Sweden", "SE"},
    {"Switzerland", "CH"},
    {"Syrian Arab Republic", "SY"},
    {"Taiwan, Province of China", "TW"},
    {"Tajikistan", "TJ"},
    {"Tanzania, United Republic of", "TZ"},
    {"Thailand", "TH"},
    {"Timor-Leste", "TL"},
    {"Togo", "TG"},
    {"Tokelau", "TK"},
    {"Tonga", "TO"},
    {"Trinidad and Tobago", "TT"},
    {"Tunisia", "TN"},
    {"Turkey", "TR"},
    {"Turkmenistan", "TM"},
    {"Turks and Caicos Islands", "TC"},
    {"Tuvalu", "TV"},
    {"Uganda", "UG"},
    {"Ukraine", "UA"},
    {"United Arab Emirates", "AE"},
    {"United Kingdom", "GB"},
    {"United States", "US"},
    {"United States Minor Outlying Islands", "UM"},
    {"Uruguay", "UY"},
    {"Uzbekistan", "UZ"},
    {"Vanuatu", "VU"},
    {"Venezuela", "VE"},
    {"Viet Nam", "VN"},
    {"Virgin Islands, British", "VG"},
    {"Virgin Islands, U.S.", "VI"},
    {"Wallis and Futuna", "WF"},
    {"Western Sahara", "EH"},
    {"Yemen", "YE"},
    {"Zambia", "ZM"},
    {"Zimbabwe", "ZW"},
  };
  return list;
}

int ReadCsrSubject(const std::string& path, std::string out[6]) {
  return ReadSubject(path, out, [](FILE* f, std::string* o) {
    X509_REQ* req = PEM_read_X509_REQ(f, nullptr, NoPassword, nullptr);
    if (req == nullptr) return false;
    Fill(X509_REQ_get_subject_name(req), o);
    X509_REQ_free(req);
    return true;
  });
}

int ReadCertSubject(const std::string& path, std::string out[6]) {
  return ReadSubject(path, out, [](FILE* f, std::string* o) {
    X509* cert = PEM_read_X509(f, nullptr, NoPassword, nullptr);
    if (cert == nullptr) return false;
    Fill(X509_get_subject_name(cert), o);
    X509_free(cert);
    return true;
  });
}

int ImportSubject(nv_csr_dialog_t* d, const std::string& path) {
  std::string values[6];
  int rc = ReadCsrSubject(path, values);
  if (rc != 0) rc = ReadCertSubject(path, values);
  if (rc != 0) {
    Empty(d);
    return rc;
  }
  for (int i = 0; i < 5; ++i) snprintf(d->fields[i], sizeof d->fields[i], "%s", values[i].c_str());
  d->country = 0;
  const std::vector<CsrCountry>& list = CsrCountryList();
  for (size_t i = 0; i < list.size(); ++i) {
    if (strcasecmp(list[i].code, values[kCsrC].c_str()) == 0) {
      d->country = int32_t(i);
      break;
    }
  }
  return 0;
}

std::string CsrBaseName(const std::string& cn) {
  std::string base = cn;
  for (char& ch : base)
    if (strchr(" \"*/:<>?\\|", ch) != nullptr) ch = '_';
  return base;
}

void CsrFilePaths(const std::string& folder, const std::string& cn, time_t now, std::string* request,
                  std::string* key) {
  const std::string stem = folder + "/" + Ymd(now) + "_" + CsrBaseName(cn);
  *request = stem + ".csr";
  *key = stem + ".key";
}

std::string SelfSignedCertPath(const std::string& folder, time_t now) {
  return folder + "/sslcert_selfsigned_" + Ymd(now) + ".pem";
}

std::string CertificateFolder(const CNVGUI& gui) {
  const std::string folder = PathDirectory(gui.generalSettings.certPath);
  if (!folder.empty()) return folder;
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  return DefaultCertFolder(home);
}

void SetCsrClockForTest(time_t (*now)()) { gClock = now; }

int CreateCsrInFolder(nv_csr_dialog_t* d, const std::string& folder, std::string* request, std::string* key) {
  CsrFilePaths(folder, d->fields[kCsrCn], Now(), request, key);
  if (request->size() > 390 || key->size() > 390) return 1;
  if (AnyEmpty(*d)) return 2;
  // A taken name moves both names on ("-2", "-3", ...): nothing in use is
  // replaced. The longer names must still fit.
  if (MakeCsr(SubjectOf(*d), request, key) != 0) return 3;
  return 0;
}

int CreateSelfSignedCert(CNVGUI& gui, nv_csr_dialog_t* d) {
  std::string path = SelfSignedCertPath(CertificateFolder(gui), Now());
  if (path.size() > 390) return 1;
  if (AnyEmpty(*d)) return 2;
  if (MakeSelfSignedCert(SubjectOf(*d), &path) != 0) return 3;
  d->written = path;
  return 0;
}

void UseNewCertificate(CNVGUI& gui, const std::string& path) {
  nv_general_settings_t& gs = gui.generalSettings;
  gs.certSource = 0;
  snprintf(gs.certPath, sizeof gs.certPath, "%s", path.c_str());
  gs.keyPath[0] = 0;
  gs.chainPath[0] = 0;
  WipeField(gs.certPassword, sizeof gs.certPassword);
  gs.keepStored &= ~uint32_t(kKeepCertPath | kKeepKeyPath | kKeepChainPath | kKeepCertPassword);
  ResetCertificateCheck(gui);
}

void DrawCsrPage(CNVGUI& gui) {
  nv_csr_dialog_t& d = gui.generalSettings.csr;
  if (SecondaryButton("Create Certificate Signing Request ...", ImVec2(271, 0))) {
    Empty(&d);
    CsrCountryList();
    ImGui::OpenPopup(kCsrDialog);
  }
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(kCsrDialog, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings,
                        ImVec2(0, 0), 0, theme))
    return;
  ImGui::TextUnformatted(
      "A certificate signing request can be generated by filling in the name entries for the required\n"
      "certificate and clicking on the \"Create\" button. The name entries can also be imported from\n"
      "a previously created CSR file. A new CSR file and corresponding private key file associated\n"
      "with the certificate will be generated. Only the CSR file should be provided to the third party\n"
      "certification authority (CA) such as Globalsign. The private key should never be shared and\n"
      "must be safeguarded from unauthorized access.");
  ImGui::Spacing();
  DrawImport(gui, d, "Import values from another CSR or Cert ...", "mb_csrcert_open_err", "mb_csrcert_parse_err");
  ImGui::Spacing();
  DrawSubjectFields(d, "");
  ImGui::Separator();
  ImGui::Spacing();
  const int key = ModalKeyAction();
  const float buttons = ThemeScaled(200) + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
  if (PrimaryButton("Create##csr", ImVec2(100, 0), theme) || key == 1) d.folderOpen = true;
  FocusDefaultButton("Create##csr");
  SameLineButtonGap();
  bool close = SecondaryButton("Cancel##csr", ImVec2(100, 0)) || key == 2;
  char folder[kPathMaxBytes + 2] = {};
  const bool wasOpen = d.folderOpen;
  const std::string start = CertificateFolder(gui);
  if (PickFolder(&d.folderOpen, kFolderTitle, start.c_str(), folder, sizeof folder)) {
    std::string request, keyFile;
    switch (CreateCsrInFolder(&d, folder, &request, &keyFile)) {
      case 1:
        ShowMessageBox("mb_csr_path_err", "File name is too long",
                       "The chosen folder and the Common Name together make a file name longer than this product "
                       "can write. Choose a shorter folder or a shorter Common Name.",
                       kMessageError);
        break;
      case 2:
        ShowMessageBox("mb_csr_field_err", "Some CSR fields are empty",
                       "Could not create CSR because some CSR fields are empty", kMessageError);
        break;
      case 3:
        ShowMessageBox("mb_csr_write_err", "Could not create CSR",
                       "Could not create CSR and corresponding private key file", kMessageError);
        break;
      default: {
        const std::string text = "CSR file written to " + request + "\n\nPrivate key file written to " + keyFile;
        ShowMessageBox("mb_csr_write_ok", "Successfully created CSR", text.c_str(), kMessageSuccess);
      }
    }
  } else if (wasOpen && !d.folderOpen) {
    close = true;  // the folder choice was cancelled: nothing is written
  }
  DrawMessageBox("mb_csr_path_err", nullptr, nullptr);
  DrawMessageBox("mb_csr_field_err", nullptr, nullptr);
  int closed = 0;
  DrawMessageBox("mb_csr_write_err", &closed, nullptr);
  DrawMessageBox("mb_csr_write_ok", &closed, nullptr);
  if (closed) close = true;
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void DrawSelfSignedCertPage(CNVGUI& gui) {
  nv_csr_dialog_t& d = gui.generalSettings.selfSigned;
  if (SecondaryButton("Create Self Signed Certificate ...", ImVec2(271, 0))) {
    Empty(&d);
    CsrCountryList();
    ImGui::OpenPopup(kCertDialog);
  }
  const GuiTheme& theme = *GetTheme();
  if (!BeginModalDialog(kCertDialog, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings,
                        ImVec2(0, 0), 0, theme))
    return;
  ImGui::TextUnformatted(
      "A self signed SSL certificate can be generated by filling in the name entries for the required\n"
      "certificate and clicking on the \"Create\" button. The name entries can also be imported from\n"
      "a previously created CSR file. A new certificate with the corresponding private key will be\n"
      "generated. The generated self signed certificate will be valid for one year from the creation\n"
      "date.");
  ImGui::Spacing();
  DrawImport(gui, d, "Import values from another CSR or Cert ...##cert", "mb_cert_open_err", "mb_cert_parse_err");
  ImGui::Spacing();
  DrawSubjectFields(d, "_cert");
  ImGui::Separator();
  ImGui::Spacing();
  const int key = ModalKeyAction();
  const float buttons = ThemeScaled(200) + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
  const bool create = PrimaryButton("Create##cert", ImVec2(100, 0), theme) || key == 1;
  FocusDefaultButton("Create##cert");
  SameLineButtonGap();
  bool close = SecondaryButton("Cancel##cert", ImVec2(100, 0)) || key == 2;
  if (create) {
    switch (CreateSelfSignedCert(gui, &d)) {
      case 1:
        ShowMessageBox("mb_cert_path_err", "File name is too long",
                       "The certificate folder path is too long to add a file name to. Choose a folder closer to "
                       "the root folder.",
                       kMessageError);
        break;
      case 2:
        ShowMessageBox("mb_cert_field_err", "Some Certificate fields are empty",
                       "Could not create Certificate because some fields are empty", kMessageError);
        break;
      case 3:
        ShowMessageBox("mb_cert_write_err", "Could not create Certificate", "Could not create Certificate file",
                       kMessageError);
        break;
      default: {
        const std::string text = "Certificate and private key written to " + d.written +
                                 "\n\nDo you want to set this as the new SSL certificate?";
        ShowQuestionBox("mb_cert_write_ok", "Successfully created Certificate", text.c_str(), kMessageSuccess);
      }
    }
  }
  DrawMessageBox("mb_cert_path_err", nullptr, nullptr);
  DrawMessageBox("mb_cert_field_err", nullptr, nullptr);
  int closed = 0, yes = 0;
  DrawMessageBox("mb_cert_write_err", &closed, nullptr);
  int answered = 0;
  DrawMessageBox("mb_cert_write_ok", &answered, &yes);
  if (answered && yes == 1) UseNewCertificate(gui, d.written);
  if (closed || answered) close = true;
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
