/*
 * Builds the six table layouts: the field definitions, index definitions and field objects of each
 * table kind. Small helpers assemble the pieces. Field and Index make single definitions,
 * GndFields22 gives the 22 fields that the log, library and AutoTask share, and GndObjects adds
 * the log's display formats and 17-character limits. LayoutOf builds every layout once, on first
 * use, and hands out references to these shared copies. Callers such as OrvTable::SetLayout copy
 * what they need from them.
 */
#include "app/data_module/log_schema.h"

namespace orv {
namespace {

using rzv::RzvDeclaredType;
using rzv::RzvFieldDefItem;
using rzv::RzvIndexDefItem;
using D = RzvDeclaredType;

// Size applies to string fields. Other types keep 0.
RzvFieldDefItem Field(const char* name, D type, int32_t size = 0, bool required = false) {
  RzvFieldDefItem f;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  f.Required = required;
  return f;
}

// The field lists are semicolon-separated, and only fields named in desc_fields descend. For
// example, DayDateR descends on DAYDATE, TAG1 and TIMEFROM but ascends on TIMETO.
RzvIndexDefItem Index(const char* name, const char* fields, const char* desc_fields = "") {
  RzvIndexDefItem i;
  i.Name = name;
  i.Fields = fields;
  i.DescFields = desc_fields;
  // Only the listed fields descend. The engine's descending option turns
  // every column of an index descending, which would make "DayDate" the
  // same order as "DayDateR" and "WeekHours" the same as "WeekHoursR".
  i.Options = 0;
  return i;
}

// Field objects: one per field, the text size from the definition unless
// the object takes fewer characters.
std::vector<OrvFieldObject> PlainObjects(const std::vector<RzvFieldDefItem>& fields) {
  // Only string fields get a size. Other fields keep 0, so FitText writes their text unchanged.
  std::vector<OrvFieldObject> objects;
  for (const RzvFieldDefItem& f : fields) {
    OrvFieldObject o;
    o.FieldName = f.Name;
    if (f.DataType == D::kString) o.Size = f.Size;
    objects.push_back(o);
  }
  return objects;
}

// The match is exact and case-sensitive. The callers below dereference the result directly, so
// every name they pass must be spelled exactly as its field is.
OrvFieldObject* ObjectOf(std::vector<OrvFieldObject>& objects, const char* name) {
  for (OrvFieldObject& o : objects) {
    if (o.FieldName == name) return &o;
  }
  return nullptr;
}

// Fields 1..22 of GND, GROUP, TAG and CAT declared with group_size.
std::vector<RzvFieldDefItem> GndFields22(int32_t group_size) {
  // group_size is 25 for the log and AutoTask and 17 for the library GND. RECNUM is
  // autoincrementing, and WEEKNUMBER is a currency field that receives WeekKey values.
  return {Field("DAYNAME", D::kString, 12),
          Field("DAYDATE", D::kDate),
          Field("TIMEFROM", D::kString, 12),
          Field("TIMETO", D::kString, 12),
          Field("ANNOTATE", D::kString, 15),
          Field("NOTEDDAY", D::kMemo),
          Field("TAG1", D::kInteger),
          Field("TAG2", D::kInteger),
          Field("NUM1", D::kInteger),
          Field("NUM2", D::kInteger),
          Field("GROUP", D::kString, group_size),
          Field("TAG", D::kString, group_size),
          Field("CAT", D::kString, group_size),
          Field("RECNO", D::kInteger),
          Field("RECNUM", D::kAutoinc),
          Field("WEEKHOURS", D::kFloat),
          Field("MONTHHOURS", D::kFloat),
          Field("TOTALHOURS", D::kFloat),
          Field("WEEKNUMBER", D::kCurrency),
          Field("LibraryOut", D::kLogical),
          Field("ImportIn", D::kLogical),
          Field("CheckThis", D::kLogical)};
}

// The field objects of the GND-like tables: GROUP, TAG and CAT take 17
// characters whatever their definition says.
std::vector<OrvFieldObject> GndObjects(const std::vector<RzvFieldDefItem>& fields) {
  // Starts from the plain objects and overrides some of them. GROUP, TAG and CAT drop to 17 even
  // when their definition holds 25, so SetFieldText cuts them at 17.
  std::vector<OrvFieldObject> objects = PlainObjects(fields);
  for (const char* name : {"TIMEFROM", "TIMETO"})
    ObjectOf(objects, name)->EditMask = "!90:00LL;1;_";
  for (const char* name : {"GROUP", "TAG", "CAT"}) ObjectOf(objects, name)->Size = 17;
  OrvFieldObject* weekhours = ObjectOf(objects, "WEEKHOURS");
  weekhours->DisplayFormat = "###.##";
  weekhours->EditFormat = "###.##";
  ObjectOf(objects, "MONTHHOURS")->DisplayFormat = "##,###.##";
  OrvFieldObject* totalhours = ObjectOf(objects, "TOTALHOURS");
  totalhours->DisplayFormat = "##,###.##";
  // TOTALHOURS gets a 6-character column, and ImportIn shows its boolean as Yes or No in 3
  // characters.
  totalhours->DisplayWidth = 6;
  ObjectOf(objects, "WEEKNUMBER")->DisplayFormat = "##.##";
  OrvFieldObject* import_in = ObjectOf(objects, "ImportIn");
  import_in->DisplayValues = "Yes;No";
  import_in->DisplayWidth = 3;
  return objects;
}

// The nine index definitions the log and the library layouts share.
std::vector<RzvIndexDefItem> SharedGndIndexes() {
  // CATD and CAT index the same fields, but CATD descends on CAT. RECNumR and GroupR are the
  // descending forms of RecNum and Group.
  return {Index("CATD", "CAT;GROUP;WEEKNUMBER", "CAT"),
          Index("Group", "GROUP;CAT;WEEKNUMBER"),
          Index("WeekDay", "DAYNAME;GROUP;CAT"),
          Index("DayDateR", "DAYDATE;TAG1;TIMEFROM;TIMETO", "DAYDATE;TAG1;TIMEFROM"),
          Index("RecNo", "RECNO"),
          Index("RecNum", "RECNUM;GROUP;CAT"),
          Index("CAT", "CAT;GROUP;WEEKNUMBER"),
          Index("RECNumR", "RECNUM;GROUP;CAT", "RECNUM"),
          Index("GroupR", "GROUP;CAT;WEEKNUMBER", "GROUP")};
}

// Library GND and AutoTask: the shared nine plus their own DayDate and
// WeekNumber, in the order the log lists them.
std::vector<RzvIndexDefItem> LibraryIndexes() {
  // The list picks from shared by position: shared[0] is CATD, shared[3] is DayDateR and shared[8]
  // is GroupR. Reordering SharedGndIndexes changes this list.
  std::vector<RzvIndexDefItem> shared = SharedGndIndexes();
  // Unlike the log, the library's DayDate has no descending fields, and its WeekNumber sorts TAG1
  // before DAYDATE.
  return {shared[0], Index("DayDate", "DAYDATE;GROUP;CAT"),
          shared[1], shared[2],
          shared[3], shared[4],
          shared[5], Index("WeekNumber", "WEEKNUMBER;TAG1;DAYDATE;GROUP;CAT", "TAG1"),
          shared[6], shared[7],
          shared[8]};
}

OrvTableLayout LogGnd() {
  OrvTableLayout t;
  t.TableName = "GND";
  // MO, YR and UserID follow the 22 shared fields, making 25.
  t.Fields = GndFields22(25);
  t.Fields.push_back(Field("MO", D::kInteger));
  t.Fields.push_back(Field("YR", D::kInteger));
  t.Fields.push_back(Field("UserID", D::kString, 25));
  // There are 16 indexes. The last one, WeekNumberX, descends on all three of its fields because
  // the same list is passed as desc_fields.
  t.Indexes = {Index("CATD", "CAT;GROUP;WEEKNUMBER", "CAT"),
               Index("DayDate", "DAYDATE;TAG1;TIMEFROM;TIMETO;GROUP;CAT", "TAG1;TIMEFROM;TIMETO"),
               Index("Group", "GROUP;CAT;WEEKNUMBER"),
               Index("WeekDay", "DAYNAME;GROUP;CAT"),
               Index("DayDateR", "DAYDATE;TAG1;TIMEFROM;TIMETO", "DAYDATE;TAG1;TIMEFROM"),
               Index("RecNo", "RECNO"),
               Index("RecNum", "RECNUM;GROUP;CAT"),
               Index("WeekNumber", "WEEKNUMBER;DAYDATE;TAG1;GROUP;CAT", "TAG1"),
               Index("CAT", "CAT;GROUP;WEEKNUMBER"),
               Index("RECNumR", "RECNUM;GROUP;CAT", "RECNUM"),
               Index("GroupR", "GROUP;CAT;WEEKNUMBER", "GROUP"),
               Index("WEEKDAYR", "DAYNAME;GROUP;CAT", "DAYNAME"),
               Index("WeekNumberR", "WEEKNUMBER;DAYDATE;TAG1;GROUP;CAT", "WEEKNUMBER;DAYDATE;TAG1"),
               Index("WeekHours", "WEEKHOURS;DAYDATE;TAG1", "TAG1"),
               Index("WeekHoursR", "WEEKHOURS;DAYDATE;TAG1", "WEEKHOURS;TAG1"),
               Index(kWeekNumberXName, kWeekNumberXFields, kWeekNumberXFields)};
  t.FieldObjects = GndObjects(t.Fields);
  return t;
}

OrvTableLayout LibraryGnd() {
  OrvTableLayout t;
  t.TableName = "GND";
  // The 17-character size is in the definition itself, so the library GND is created narrower than
  // the log's.
  t.Fields = GndFields22(17);
  t.Indexes = LibraryIndexes();
  t.FieldObjects = GndObjects(t.Fields);
  return t;
}

OrvTableLayout AutoTask() {
  OrvTableLayout t;
  t.TableName = "AutoTask";
  // AutoTask keeps the log's 25-character fields but uses the library's index list, and it has no
  // MO, YR or UserID.
  t.Fields = GndFields22(25);
  t.Indexes = LibraryIndexes();
  t.FieldObjects = GndObjects(t.Fields);
  return t;
}

OrvTableLayout Adminlc() {
  OrvTableLayout t;
  t.TableName = "adminlc";
  // This layout has no indexes. adPassword is its only required field.
  t.Fields = {Field("adPassword", D::kString, 65, true),
              Field("PW0D", D::kDate),
              Field("DaysReset", D::kInteger),
              Field("EDBLocation", D::kString, 175),
              Field("EDBPassword", D::kString, 175),
              Field("FilterCat", D::kInteger),
              Field("ORDERREC", D::kInteger),
              Field("Misc1", D::kString, 36),
              Field("sQuestion", D::kString, 125),
              Field("RestoreSet", D::kString, 20),
              Field("PW1", D::kString, 65),
              Field("PW1D", D::kDate),
              Field("PW2", D::kString, 65),
              Field("PW2D", D::kDate),
              Field("AddRecCount", D::kInteger),
              Field("AddRecDate", D::kTime),
              Field("GridLines", D::kInteger),
              Field("BackupSets", D::kInteger),
              Field("MyName", D::kString, 55),
              Field("MyJobTitle", D::kString, 75),
              Field("MyEMail", D::kString, 75),
              Field("MyOfficePhone", D::kString, 25),
              Field("MyCellPhone", D::kString, 25)};
  t.FieldObjects = PlainObjects(t.Fields);
  return t;
}

OrvTableLayout Stat() {
  OrvTableLayout t;
  t.TableName = "Stat";
  // Stat declares its own field set, including mixed-case names such as WeekHours. ObjectOf below
  // needs that exact spelling.
  t.Fields = {Field("DAYNAME", D::kString, 12), Field("WeekNumber", D::kCurrency),
              Field("GROUP", D::kString, 17),   Field("CAT", D::kString, 17),
              Field("WeekHours", D::kFloat),    Field("DayWeekHours", D::kInteger),
              Field("DAYDATE", D::kDate),       Field("TIMEFROM", D::kString, 12),
              Field("TIMETO", D::kString, 12),  Field("TAG1", D::kInteger),
              Field("TAG2", D::kInteger),       Field("NUM1", D::kInteger),
              Field("NUM2", D::kInteger),       Field("TAG", D::kString, 9),
              Field("RecNo", D::kInteger),      Field("RecNum", D::kAutoinc),
              Field("MonthHours", D::kFloat),   Field("TotalHours", D::kFloat)};
  t.Indexes = {Index("CAT", "CAT;DAYDATE"),
               Index("CATD", "CAT"),
               Index("DayDate", "DAYDATE;TIMEFROM"),
               Index("Group", "GROUP;CAT"),
               Index("Weekday", "DAYNAME;DAYDATE;CAT"),
               Index("WEEKNUMBER", "WeekNumber")};
  t.FieldObjects = PlainObjects(t.Fields);
  ObjectOf(t.FieldObjects, "WeekHours")->DisplayFormat = "###.##";
  return t;
}

OrvTableLayout Sr() {
  OrvTableLayout t;
  t.TableName = "SR";
  t.Fields = {Field("rSubject", D::kString, 75), Field("rRef", D::kString, 75),
              Field("xSub", D::kString, 25),     Field("xRef", D::kString, 60),
              Field("RecNum", D::kAutoinc),      Field("ThisRef", D::kInteger),
              Field("ActSubj", D::kString, 20),  Field("Group", D::kString, 17),
              Field("Cat", D::kString, 17)};
  t.Indexes = {Index("xSub", "rRef"), Index("xRef", "xRef"), Index("ThisRef", "ThisRef"),
               Index("ActSubj", "ActSubj"), Index("GroupCat", "Group;Cat")};
  t.FieldObjects = PlainObjects(t.Fields);
  return t;
}

}  // namespace

const OrvTableLayout& LayoutOf(OrvTableKind kind) {
  // On the first call, all six layouts are built as function-local statics, whatever kind is asked
  // for. C++ makes that initialisation thread-safe, and the references stay valid until the
  // program ends.
  static const OrvTableLayout log_gnd = LogGnd();
  static const OrvTableLayout library_gnd = LibraryGnd();
  static const OrvTableLayout adminlc = Adminlc();
  static const OrvTableLayout stat = Stat();
  static const OrvTableLayout sr = Sr();
  static const OrvTableLayout auto_task = AutoTask();
  switch (kind) {
    case OrvTableKind::kLogGnd:
      return log_gnd;
    case OrvTableKind::kLibraryGnd:
      return library_gnd;
    case OrvTableKind::kAdminlc:
      return adminlc;
    case OrvTableKind::kStat:
      return stat;
    case OrvTableKind::kSr:
      return sr;
    // kAutoTask breaks out to the final return, which also serves any value outside the enum.
    case OrvTableKind::kAutoTask:
      break;
  }
  return auto_task;
}

}  // namespace orv
