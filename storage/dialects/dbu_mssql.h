// The parts of the MS SQL Server dialect of CDBU that callers outside the
// access object use: the server string given to db-library, the float reader
// of the database sensor, and the two statement rewrites (national literals
// and the sp_executesql form). Not the dialect's connection or result code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CDBUBindList;

// Writes the server string for host and port into out: a named instance
// (host\instance) with the default port 1433, a host that already names a
// port ("db1:1444", "[fe80::1]:1444") or port 0 stay as given; a bare IPv6
// address is bracketed; otherwise any instance part is dropped and ":port"
// appended. A text that does not fit is used as cut.
void mssql_format_server_address(char* out, size_t size, const char* host, int32_t port);

// The first column of the current row of an MS SQL row handle as a double.
double mssql_column_float(void* row);

// Copies sql into out with an N written before every closed string literal
// that holds a byte of 0x80 or above and is not yet a national literal;
// literals inside comments and quoted identifiers are left alone. Returns the
// number of literals marked (0: out is left empty, send sql unchanged), or -1
// when the copy could not be made.
int MarkNationalLiterals(const char* sql, std::string* out);

// Rewrites the "?" markers of sql outside single-quoted literals as @P1,
// @P2, ... (ISNULL(@Pn,'') / ISNULL(@Pn,0x) for an empty text or blob value)
// into stmt, and declares every value in params ("@P1 INT, @P2
// NVARCHAR(MAX)", NVARCHAR with national, else VARCHAR). 0, or -1 when
// either text could not be made.
int RewriteForExecuteSql(const char* sql, CDBUBindList* values, bool national, std::string* stmt,
                         std::string* params);
