// The probe installer's tables, rows and GUIDs, and its assembly into the
// streams of the compound file: summary, string pool, system tables, the
// tables in build order and the embedded cabinet last.
#include "probes/packaging/probe_msi.h"

#include <cstdio>
#include <initializer_list>
#include <new>

#include "platform/host/random_bytes.h"
#include "probes/packaging/cabinet.h"
#include "probes/packaging/compound_file.h"
#include "probes/packaging/msi_database.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

// Ties every probe package of every version together for upgrade detection.
// It must never change: installed probes find their predecessor through it.
constexpr const char* kProbeUpgradeCode = "{6C172F21-7A5C-4D1C-A822-93C1721B7A20}";

// One column of a table being built: its name and type.
struct Col {
  const char* name;
  uint16_t type;
};

// A cell as the tables below write it: a text (nullptr or "" for null), or
// an integer of the column's width.
struct Val {
  const char* text = nullptr;
  int32_t number = 0;
  bool is_number = false;
  bool null_number = false;
  Val(const char* t) : text(t) {}  // NOLINT: the tables read as rows of texts
  Val(const std::string& t) : text(t.c_str()) {}
  Val(int n) : number(n), is_number(true) {}
  static Val Null() {
    Val v(0);
    v.null_number = true;
    return v;
  }
};

// Builds tables in order, interning every cell string as the rows go.
class CTableBuilder {
 public:
  explicit CTableBuilder(MsiStringPool* pool) : pool_(pool) {}

  void Table(const char* name, std::initializer_list<Col> cols) {
    MsiTable t;
    t.name = name;
    for (const Col& c : cols) t.columns.push_back({c.name, c.type});
    tables_.push_back(std::move(t));
  }

  void Row(std::initializer_list<Val> vals) {
    MsiTable& t = tables_.back();
    std::vector<MsiCell> row;
    size_t i = 0;
    for (const Val& v : vals) {
      uint16_t type = t.columns[i++].type;
      bool isString = (type & 0x0800) != 0;
      if (isString) {
        row.push_back(MsiCell::String(pool_, v.text ? v.text : ""));
      } else if ((type & 0xFF) == 2) {
        row.push_back(MsiCell::I2(v.number));
      } else {
        row.push_back(v.null_number ? MsiCell::NullI4() : MsiCell::I4(v.number));
      }
    }
    t.rows.push_back(std::move(row));
  }

  std::vector<MsiTable>& Tables() { return tables_; }

 private:
  MsiStringPool* pool_;
  std::vector<MsiTable> tables_;
};

void BuildTables(CTableBuilder* b, const std::string& productCode, const std::string& version,
                 const std::string& dataComponentId, const std::string& exeComponentId, int32_t configSize,
                 int32_t programSize, int32_t caSize) {
  const char* null = nullptr;
  b->Table("AppSearch", {{"Property", 0x2D48}, {"Signature_", 0x2D48}});
  b->Row({"CENTRALCNF", "SigCentralCnf"});
  b->Row({"CENTRALREG", "SigCentralReg"});

  b->Table("Property", {{"Property", 0x2D48}, {"Value", 0x0D00}});
  b->Row({"ALLUSERS", "1"});
  b->Row({"ARPNOMODIFY", "1"});
  b->Row({"Manufacturer", "Norvane"});
  b->Row({"ProductCode", productCode});
  b->Row({"ProductLanguage", "1033"});
  b->Row({"ProductName", "Norvane Probe"});
  b->Row({"ProductVersion", version});
  b->Row({"UpgradeCode", kProbeUpgradeCode});
  b->Row({"SecureCustomProperties", "WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED"});

  b->Table("Directory", {{"Directory", 0x2D48}, {"Directory_Parent", 0x1D48}, {"DefaultDir", 0x0DFF}});
  b->Row({"APPDATADIR", "CommonAppDataFolder", "NORVAN~1|NorvaneProbe"});
  b->Row({"CommonAppDataFolder", "TARGETDIR", "."});
  b->Row({"TARGETDIR", null, "SourceDir"});
  b->Row({"INSTALLDIR", "ProgramFilesFolder", "NORVAN~1|NorvaneProbe"});
  b->Row({"ProgramFilesFolder", "TARGETDIR", "."});

  b->Table("Component", {{"Component", 0x2D48},
                         {"ComponentId", 0x1D26},
                         {"Directory_", 0x0D48},
                         {"Attributes", 0x0502},
                         {"Condition", 0x1DFF},
                         {"KeyPath", 0x1D48}});
  b->Row({"C_Data", dataComponentId, "APPDATADIR", 0, null, "F_Conf"});
  b->Row({"C_Exe", exeComponentId, "INSTALLDIR", 0, null, "F_Exe"});

  b->Table("Feature", {{"Feature", 0x2D26},
                       {"Feature_Parent", 0x1D26},
                       {"Title", 0x1D40},
                       {"Description", 0x1DFF},
                       {"Display", 0x1502},
                       {"Level", 0x0502},
                       {"Directory_", 0x1D48},
                       {"Attributes", 0x0502}});
  b->Row({"F_Main", null, "Norvane Probe", "Remote monitoring probe", 2, 1, null, 0});

  b->Table("FeatureComponents", {{"Feature_", 0x2D26}, {"Component_", 0x2D48}});
  b->Row({"F_Main", "C_Data"});
  b->Row({"F_Main", "C_Exe"});

  b->Table("File", {{"File", 0x2D48},
                    {"Component_", 0x0D48},
                    {"FileName", 0x0DFF},
                    {"FileSize", 0x0104},
                    {"Version", 0x1D48},
                    {"Language", 0x1D14},
                    {"Attributes", 0x1502},
                    {"Sequence", 0x0502}});
  b->Row({"F_Conf", "C_Data", "NORVAND.CNF|norvand.cnf", configSize, null, null, 512, 2});
  b->Row({"F_Exe", "C_Exe", "NORVAN~1.EXE|NorvaneProbe.exe", programSize, null, null, 512, 1});
  b->Row({"F_Cert", "C_Data", "ca.pem", caSize, null, null, 512, 3});

  b->Table("InstallExecuteSequence", {{"Action", 0x2D48}, {"Condition", 0x1DFF}, {"Sequence", 0x1502}});
  b->Row({"AppSearch", null, 50});
  b->Row({"CostFinalize", null, 1000});
  b->Row({"CostInitialize", null, 800});
  b->Row({"DeleteServices", "VersionNT", 2000});
  b->Row({"FileCost", null, 900});
  b->Row({"FindRelatedProducts", null, 25});
  b->Row({"InstallFiles", null, 4000});
  b->Row({"InstallFinalize", null, 6600});
  b->Row({"InstallInitialize", null, 1500});
  b->Row({"InstallServices", "VersionNT", 5800});
  b->Row({"InstallValidate", null, 1400});
  b->Row({"LaunchConditions", null, 100});
  b->Row({"MigrateFeatureStates", null, 1200});
  b->Row({"ProcessComponents", null, 1600});
  b->Row({"PublishFeatures", null, 6300});
  b->Row({"PublishProduct", null, 6400});
  b->Row({"RegisterProduct", null, 6100});
  b->Row({"RegisterUser", null, 6000});
  b->Row({"RemoveExistingProducts", null, 1401});
  b->Row({"RemoveFiles", null, 3500});
  b->Row({"StartServices", "VersionNT", 5900});
  b->Row({"StopServices", "VersionNT", 1900});
  b->Row({"UnpublishFeatures", null, 1800});
  b->Row({"ValidateProductID", null, 700});

  b->Table("Media", {{"DiskId", 0x2502},
                     {"LastSequence", 0x0502},
                     {"DiskPrompt", 0x1D40},
                     {"Cabinet", 0x1DFF},
                     {"VolumeLabel", 0x1D20},
                     {"Source", 0x1D48}});
  b->Row({1, 3, null, "#probe.cab", null, null});

  b->Table("ServiceControl", {{"ServiceControl", 0x2D48},
                              {"Name", 0x0DFF},
                              {"Event", 0x0502},
                              {"Arguments", 0x1DFF},
                              {"Wait", 0x1502},
                              {"Component_", 0x0D48}});
  b->Row({"SvcCtl", "NorvaneProbe", 161, null, 1, "C_Exe"});

  b->Table("ServiceInstall", {{"ServiceInstall", 0x2D48},
                              {"Name", 0x0DFF},
                              {"DisplayName", 0x1DFF},
                              {"ServiceType", 0x0104},
                              {"StartType", 0x0104},
                              {"ErrorControl", 0x0104},
                              {"LoadOrderGroup", 0x1DFF},
                              {"Dependencies", 0x1DFF},
                              {"StartName", 0x1DFF},
                              {"Password", 0x1DFF},
                              {"Arguments", 0x1DFF},
                              {"Component_", 0x0D48},
                              {"Description", 0x1DFF}});
  b->Row({"SvcInst", "NorvaneProbe", "Norvane Probe", 16, 2, 1, null, null, null, null, null, "C_Exe",
          "Norvane remote monitoring probe"});

  b->Table("Signature", {{"Signature", 0x2D48},
                         {"FileName", 0x0DFF},
                         {"MinVersion", 0x1D14},
                         {"MaxVersion", 0x1D14},
                         {"MinSize", 0x1104},
                         {"MaxSize", 0x1104},
                         {"MinDate", 0x1104},
                         {"MaxDate", 0x1104},
                         {"Languages", 0x1DFF}});
  b->Row({"SigCentralCnf", "norvand.cnf", null, null, Val::Null(), Val::Null(), Val::Null(), Val::Null(), null});

  b->Table("DrLocator", {{"Signature_", 0x2D48}, {"Parent", 0x3D48}, {"Path", 0x3DFF}, {"Depth", 0x1502}});
  b->Row({"SigCentralCnf", null, "[CommonAppDataFolder]Norvane\\Monitor", 0});

  b->Table("RegLocator",
           {{"Signature_", 0x2D48}, {"Root", 0x0502}, {"Key", 0x0DFF}, {"Name", 0x1DFF}, {"Type", 0x1502}});
  b->Row({"SigCentralReg", 2, "Software\\Norvane\\Monitor", "AppDataPath", 2});

  b->Table("LaunchCondition", {{"Condition", 0x2DFF}, {"Description", 0x0DFF}});
  b->Row({"Installed OR (NOT CENTRALCNF AND NOT CENTRALREG)",
          "A Norvane central server is installed on this machine (its configuration or its data-folder registry "
          "value was found). The remote probe cannot be installed on the central server - central already "
          "includes a built-in local probe. Install this probe on the site machine instead."});
  b->Row({"NOT WIX_DOWNGRADE_DETECTED", "A newer version of Norvane Probe is already installed."});

  b->Table("Upgrade", {{"UpgradeCode", 0x2D26},
                       {"VersionMin", 0x3D14},
                       {"VersionMax", 0x3D14},
                       {"Language", 0x3DFF},
                       {"Attributes", 0x2104},
                       {"Remove", 0x1DFF},
                       {"ActionProperty", 0x0D48}});
  b->Row({kProbeUpgradeCode, null, version, null, 513, null, "WIX_UPGRADE_DETECTED"});
  b->Row({kProbeUpgradeCode, version, null, null, 2, null, "WIX_DOWNGRADE_DETECTED"});
}

// _Tables and _Columns over the built tables; names not yet in the pool are
// appended after the cell strings.
void BuildSystemTables(const std::vector<MsiTable>& tables, MsiStringPool* pool, MsiTable* tablesTable,
                       MsiTable* columnsTable) {
  tablesTable->name = "_Tables";
  tablesTable->columns = {{"Name", 0x2D40}};
  columnsTable->name = "_Columns";
  columnsTable->columns = {{"Table", 0x2D40}, {"Number", 0x2502}, {"Name", 0x2D40}, {"Type", 0x0502}};
  for (const MsiTable& t : tables) {
    tablesTable->rows.push_back({MsiCell::String(pool, t.name)});
    for (size_t i = 0; i < t.columns.size(); ++i) {
      columnsTable->rows.push_back({MsiCell::String(pool, t.name), MsiCell::I2(static_cast<int32_t>(i + 1)),
                                    MsiCell::String(pool, t.columns[i].name), MsiCell::I2(t.columns[i].type)});
    }
  }
}

int Assemble(const char* programBytes, size_t programSize, const std::string& configText, const char* caBytes,
             size_t caSize, const std::string& version, CStringBuffer* out) {
  std::string productCode, packageCode, exeComponentId, dataComponentId;
  if (MsiGuidText(&productCode) != 0 || MsiGuidText(&packageCode) != 0 || MsiGuidText(&exeComponentId) != 0 ||
      MsiGuidText(&dataComponentId) != 0) {
    LogPrintf("[probes] probe MSI not assembled: no random bytes for its GUIDs");
    return -1;
  }

  std::string cabinet;
  MsiCabinetWrite({{"F_Exe", programBytes, programSize},
                   {"F_Conf", configText.data(), configText.size()},
                   {"F_Cert", caBytes, caSize}},
                  &cabinet);

  MsiStringPool pool;
  CTableBuilder builder(&pool);
  BuildTables(&builder, productCode, version, dataComponentId, exeComponentId, static_cast<int32_t>(configText.size()),
              static_cast<int32_t>(programSize), static_cast<int32_t>(caSize));
  const std::vector<MsiTable>& tables = builder.Tables();
  MsiTable tablesTable, columnsTable;
  BuildSystemTables(tables, &pool, &tablesTable, &columnsTable);

  // The streams' bytes, kept here while the compound file is written: the
  // summary, the string data and pool, the system tables, then the tables.
  std::vector<std::string> contents(tables.size() + 5);
  std::vector<CfbStream> streams;
  streams.reserve(tables.size() + 6);
  auto add = [&streams](std::u16string name, const std::string& bytes) {
    streams.push_back({std::move(name), bytes.data(), bytes.size()});
  };
  contents[0] = MsiSummaryInfo(packageCode, "Norvane Probe " + version, "Intel;1033");
  MsiStringPoolWrite(pool, &contents[1], &contents[2]);
  MsiTableStreamWrite(tablesTable, &contents[3]);
  MsiTableStreamWrite(columnsTable, &contents[4]);
  for (size_t i = 0; i < tables.size(); ++i) MsiTableStreamWrite(tables[i], &contents[5 + i]);
  add(MsiPlainStreamName("\x05SummaryInformation"), contents[0]);
  add(MsiStreamName("_StringData", true), contents[1]);
  add(MsiStreamName("_StringPool", true), contents[2]);
  add(MsiStreamName(tablesTable.name, true), contents[3]);
  add(MsiStreamName(columnsTable.name, true), contents[4]);
  for (size_t i = 0; i < tables.size(); ++i) add(MsiStreamName(tables[i].name, true), contents[5 + i]);
  add(MsiStreamName("probe.cab", false), cabinet);
  return CompoundFileWrite(streams, out) == 0 ? 0 : 1;
}

}  // namespace

int MsiGuidText(std::string* text) {
  text->clear();
  unsigned char b[16];
  if (RandomBytes(b, sizeof b) != 0) return -1;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char buf[40];
  snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  text->assign(buf);
  return 0;
}

int ReadWholeFile(const char* path, CStringBuffer* out) {
  if (out->ReadFile(path) < 0) {
    out->Free();
    return -1;
  }
  return 0;
}

int BuildProbeMsi(const char* programPath, const std::string& configText, const char* caBytes, int caLength,
                  const std::string& productVersion, CStringBuffer* out) {
  if (!out) return -1;
  out->Free();
  if (!programPath || !*programPath) {
    LogPrintf("[probes] probe MSI not assembled: no program file was given");
    return -1;
  }
  CStringBuffer program;
  if (ReadWholeFile(programPath, &program) != 0 || program.Length() < 1) {
    LogPrintf("[probes] probe MSI not assembled: the program file %s could not be read or is empty", programPath);
    return -1;
  }
  size_t caSize = caLength > 0 && caBytes ? static_cast<size_t>(caLength) : 0;
  int rc;
  try {
    rc = Assemble(program.Data(), static_cast<size_t>(program.Length()), configText, caBytes, caSize, productVersion,
                  out);
  } catch (const std::bad_alloc&) {
    LogPrintf("[probes] probe MSI not assembled: out of memory while building it");
    rc = 1;
  }
  if (rc != 0) out->Free();
  return rc;
}
