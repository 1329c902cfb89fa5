// The WWW Interface Setup tab's two certificate dialogs: "Create
// Certificate Signing Request" (a new RSA key and a request to hand to a
// certification authority, into a chosen folder) and "Create Self Signed
// Certificate" (key and certificate in one file, offered as the console's
// certificate). Both take the six subject fields, the country list and an
// import of the subject from an existing request or certificate. The
// files are made by web/cert/serve/cert_make.h. Window thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CNVGUI;

struct CsrCountry {
  const char* name;
  const char* code;
};
// The 248 countries in their order; United States is kCsrDefaultCountry.
const std::vector<CsrCountry>& CsrCountryList();
constexpr int kCsrDefaultCountry = 234;

// The subject fields in page order: CN, OU, O, L, ST, then C.
enum : int { kCsrCn = 0, kCsrOu = 1, kCsrO = 2, kCsrL = 3, kCsrSt = 4, kCsrC = 5 };

// One dialog's fields and choices.
struct nv_csr_dialog_t {
  char fields[5][391] = {};  // CN, OU, O, L, ST
  int32_t country = kCsrDefaultCountry;
  bool importOpen = false;  // the import's file browser is open
  bool folderOpen = false;  // the request's folder browser is open
  std::string written;      // the file the self-signed certificate went to
};

// 0 read, 1 the file cannot be opened, 2 it holds no PEM request (or
// certificate); the six values (CN, OU, O, L, ST, C) at most 390 bytes.
int ReadCsrSubject(const std::string& path, std::string out[6]);
int ReadCertSubject(const std::string& path, std::string out[6]);
// Reads a request, else a certificate, into the dialog: 0, or the
// certificate reader's 1 or 2 (the fields are then emptied).
int ImportSubject(nv_csr_dialog_t* dialog, const std::string& path);

// The common name with " * / : < > ? \ | and the double quote made "_".
std::string CsrBaseName(const std::string& commonName);
// "<folder>/<yyyymmdd>_<base>.csr" and ".key" for the local date of now.
void CsrFilePaths(const std::string& folder, const std::string& commonName, time_t now, std::string* request,
                  std::string* key);
// "<folder>/sslcert_selfsigned_<yyyymmdd>.pem".
std::string SelfSignedCertPath(const std::string& folder, time_t now);
// Where the certificate files are: the folder of the pending certificate
// file, else the data home's certificate folder. The self-signed
// certificate goes there, and the request's and the import's browsers and
// those of the certificate files open there.
std::string CertificateFolder(const CNVGUI& gui);
// The clock of the file names (null: the real one).
void SetCsrClockForTest(time_t (*now)());

// The request's Create after the folder was chosen: 0 written, else the
// id of the box shown ("mb_csr_path_err", "mb_csr_field_err",
// "mb_csr_write_err") as 1, 2, 3.
int CreateCsrInFolder(nv_csr_dialog_t* dialog, const std::string& folder, std::string* request, std::string* key);
// The self-signed Create: 0 written (dialog->written), 1 path too long, 2 a
// field empty, 3 not written.
int CreateSelfSignedCert(CNVGUI& gui, nv_csr_dialog_t* dialog);
// YES to "Do you want to set this as the new SSL certificate?": the file
// becomes the pending certificate (files source; key, chain and password
// empty, all to be written by the next save) and the check is reset.
void UseNewCertificate(CNVGUI& gui, const std::string& path);

void DrawCsrPage(CNVGUI& gui);
void DrawSelfSignedCertPage(CNVGUI& gui);
