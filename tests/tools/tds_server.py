#!/usr/bin/python3
"""A small SQL Server stand-in for the tests: it speaks TDS 7.1 to 7.4 (in clear text or in TLS,
and TDS 8.0's TLS-first connection) to the real client stack (Qt's ODBC driver, unixODBC,
FreeTDS), answers the statements and procedure calls the program and the driver send from an
in-memory catalogue, and records what it received.

    tds_server.py --catalogue FILE --record FILE [--host 127.0.0.1] [--port 0]
                  [--port-file FILE] [--keytab FILE] [--exit-with-parent]
                  [--certificates DIR]

It writes its port to the port file once it listens, and ends on SIGTERM (with
--exit-with-parent also when the process that started it ends, so that a test that dies leaves
no server behind). With --keytab it first
registers its service principals MSSQLSvc/localhost:PORT and MSSQLSvc/127.0.0.1:PORT in the test
realm (kadmin.local with the environment's KRB5_CONFIG and KRB5_KDC_PROFILE), exports their keys to
that keytab, and accepts Windows sign-in: the Kerberos token in LOGIN7 is verified with GSSAPI
against the keytab, and the client principal is mapped to a login of the catalogue. A service
principal that already exists (an earlier instance on the same port) keeps its keys, so that
tickets for it in the shared credentials cache stay valid.

TLS: --certificates names the folder of tests/tools/make_test_certificates.py (default: the
environment's DBWIZARD_TEST_CERTS); a catalogue whose "encryption" asks for TLS does not start
without it. The server's PRELOGIN answer, by the catalogue's "encryption" and the client's byte
(0 OFF, 1 ON, 2 NOT_SUP, 3 REQ):
    "not_supported"  always 2, never TLS (the default).
    "off"            client 0: 0, and TLS protects the LOGIN7 message only (both sides go on in
                     clear text after it); client 1 or 3: 1, all in TLS; client 2: 2, no TLS.
    "on", "required" 1 resp. 3, all in TLS; a client that says 2 gets that answer (so that it can
                     tell why) and then the connection is closed ("refused"), as a server that
                     forces encryption does.
    "strict"         TDS 8.0: the client's first bytes must be a TLS ClientHello offering ALPN
                     tds/8.0 (TLS 1.2 or 1.3); PRELOGIN and everything after it travel inside that
                     session, and the PRELOGIN answer inside it is 2 (no further TLS). A client
                     that starts with a clear-text PRELOGIN, or does not negotiate tds/8.0, is
                     refused.
In TDS 7 (the other modes) the handshake travels in PRELOGIN packets (type 0x12) both ways, then TLS
records flow over TCP, at most TLS 1.2 (as SQL Server 2019). The certificate presented is the
catalogue's "certificate": "fallback" (self-signed, CN=SSL_Self_Signed_Fallback, no
subjectAltName, like SQL Server's own), "localhost-self" (self-signed, localhost and 127.0.0.1),
"localhost" (from the test CA, ca.pem), "other-name" (test CA, sql.other.test only), "expired"
(test CA, localhost and 127.0.0.1, validity over).

Catalogue (JSON; every member optional):
    {
      "server_name": "TDSTEST",                 # @@SERVERNAME, sender of INFO/ERROR tokens
      "version": "Microsoft SQL Server 2019 ...",  # SELECT @@VERSION
      "product_version": "15.0.2000.5",         # LOGINACK, SERVERPROPERTY('ProductVersion')
      "properties": {"Edition": "..."},         # more SERVERPROPERTY values
      "record_passwords": false,                # true: the record holds passwords in clear
      "logins": [
        {"name": "wizard", "password": "secret",        # SQL login (password compared as
                                                        # UTF-16LE bytes; "\\ud800" allowed)
         "default_database": "master",                  # default "master"
         "denied": ["model"],                           # databases it may not open (916/4060)
         "db_owner": ["erp"]},                          # where its user is in db_owner (the
                                                        # answer of IS_ROLEMEMBER('db_owner');
                                                        # without the member it has none)
        {"name": "DBWIZARD\\\\operator", "windows": "operator@DBWIZARD.TEST"},  # Windows login
        {"name": "DBWIZARD\\\\erp", "type": "G"},            # a Windows group (signs in never)
        {"name": "old", "password": "x", "disabled": true}     # a disabled SQL login (18470)
      ],
      "databases": [
        {"name": "master"},
        {"name": "PANTHEON", "pantheon": {"company": "Demo d.o.o.",
                                          "last_login": "2024-03-01 10:15:00"},
         "users": [{"name": "erp", "login": "other"},     # a database user and the login its sid
                   {"name": "orphan", "login": null},     # belongs to (null: none), or of
                   {"name": "team", "type": "R"}]}        # another type (R role, U Windows user)
      ],
      "permissions": {"server": ["ALTER ANY LOGIN"],      # what the operator's Windows login
                      "databases": {"ERP": ["CONTROL"]}},  # holds (HAS_PERMS_BY_NAME); without
                                                           # it, everything (sysadmin)
      "denied_views": ["sys.server_principals"],  # catalogue views the operator may not read
                                                  # (229), also "sys.database_principals"
      "collation_code_page": 1252,              # the code page of CAST(N'...' AS varchar(n))
      "provisioning": {"status": "1", "message": "..."}  # forced status row instead of the
                    # or {"error": {"number": 15247, "message": "..."}}   # work, or an error
      "encryption": "not_supported",            # or "off", "on", "required", "strict" (TLS above)
      "certificate": "fallback"                 # or "localhost-self", "localhost", "other-name",
                                                # "expired"
    }

Record (JSON lines, one object per event, flushed per event; "conn" numbers the connection):
    {"event": "connect", "conn": 1, "peer": "127.0.0.1:40000"}
    {"event": "prelogin", "conn": 1, "encryption": 0, "answer": 2, "in_tls": false}
                    (the client's encryption byte, null without one; the server's; in_tls: the
                     PRELOGIN came inside TLS, strict mode)
    {"event": "tls", "conn": 1, "protocol": "TLSv1.2", "cipher": "ECDHE-RSA-AES256-GCM-SHA384",
     "alpn": "tds/8.0" or null, "scope": "login"|"all", "certificate": "fallback"}
                    (the handshake is complete; scope "login": LOGIN7 only)
    {"event": "refused", "conn": 1, "reason": "..."}   (encryption mismatch; connection closed)
    {"event": "tls_failed", "conn": 1, "reason": "..."}  (the client aborted the handshake: an
                     alert, e.g. it rejected the certificate, or it closed the connection)
    {"event": "login", "conn": 1, "kind": "sql"|"windows", "user": "wizard", "login": "wizard",
     "principal": "operator@REALM" (windows), "spn": "MSSQLSvc/localhost:1433@REALM" (windows),
     "database": "requested", "current_database": "master", "app": "...", "host": "...",
     "tds_version": "7.4", "packet_size": 4096, "outcome": "ok"|"failed", "error": 18456,
     "reason": "...", "password_sha256": "<hex of the UTF-16LE bytes>"
     (or, with record_passwords, "password": "text" and "password_hex": "<UTF-16LE bytes>"),
     "encrypted": true|false}
    {"event": "batch", "conn": 1, "text": "...", "encrypted": false}
                    (a provisioning password is redacted)
    {"event": "rpc", "conn": 1, "name": "sp_cursoropen", "params": [{"name": "", "type": "int",
     "output": true, "value": 0}, ...], "encrypted": false}
    {"event": "provisioning", "conn": 1, "tokens": [["word", "SET"], ["nstring", "..."], ...],
     "database": "db", "user": "u", "password_sha256": "..." (or "password"), "outcome":
     "created"|"updated"|"failed"|"error", "status": "0", "message": "User u created",
     "encrypted": false}
    ("encrypted" on login, batch, rpc and provisioning: whether that message arrived inside TLS.)
    {"event": "sspi", "conn": 1, "bytes": 12}               (a further SSPI message)
    {"event": "attention", "conn": 1}
    {"event": "transaction", "conn": 1, "request": "<hex>"}  (answered with DONE, nothing else)
    {"event": "protocol_error", "conn": 1, "reason": "..."} (the connection is dropped)
    {"event": "server_error", "conn": 1, "reason": "...", "trace": "..."}  (a fault of this script)
    {"event": "disconnect", "conn": 1}

Checks before the provisioning batch (the statements of the program's login checks, recognised by
the catalogue view or function they name): CONVERT(int, SERVERPROPERTY(N'IsIntegratedSecurityOnly'))
(the "properties" value; a SQL sign-in to a server with 1 fails with 18456), HAS_PERMS_BY_NAME with
NULL, NULL or N'db', N'DATABASE' ("permissions"), sys.server_principals by name (type, type_desc,
is_disabled of the catalogue's logins), [db].sys.database_principals by name (type, type_desc,
SUSER_SNAME(sid), whether that sid is the login of the same name), and
CAST(CAST(N'...' AS nvarchar|varchar(n)) AS varbinary(max)) = CAST(N'...' AS varbinary(max)) (1 when
the value survives: nvarchar cut to n code units; varchar in "collation_code_page", '?' for what it
lacks, cut to n bytes). The record shows the literals after "passwordKept" as <password sha256=...>
unless record_passwords is set.

The session's own account, as SQL Server gives it: a SELECT from sys.dm_exec_connections (read as
WHERE session_id = @@SPID) answers encrypt_option (TRUE when the statement arrived inside TLS,
FALSE when TLS protected the login only or nothing) and auth_scheme (SQL, or KERBEROS for a
Windows sign-in).

Not modelled: client certificates (PRELOGIN's 0x80 bit is ignored), real cursors (a cursor is the
whole result kept in memory), transactions, MARS, SQL beyond the statements listed in
Session.statement, NTLM.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import signal
import socketserver
import ssl
import struct
import subprocess
import threading
import time
import traceback

# Packet types.
PT_BATCH, PT_RPC, PT_REPLY, PT_ATTENTION, PT_TRANSACTION = 1, 3, 4, 6, 14
PT_LOGIN7, PT_SSPI, PT_PRELOGIN = 16, 17, 18

# Tokens.
TK_COLMETADATA, TK_ROW, TK_RETURNSTATUS, TK_RETURNVALUE = 0x81, 0xD1, 0x79, 0xAC
TK_ERROR, TK_INFO, TK_LOGINACK, TK_ENVCHANGE, TK_SSPI = 0xAA, 0xAB, 0xAD, 0xE3, 0xED
TK_DONE, TK_DONEPROC, TK_DONEINPROC = 0xFD, 0xFE, 0xFF
DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20

# SQL_Latin1_General_CP1_CI_AS, as SQL Server sends it.
COLLATION = bytes.fromhex("0904d00034")

# The procedure numbers an RPC may use instead of a name.
PROC_IDS = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
            5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch",
            8: "sp_cursoroption", 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare",
            12: "sp_execute", 13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare"}

# The catalogue's "encryption" (what the server is configured to do) and "certificate" (which
# of the files of make_test_certificates.py it presents).
ENCRYPTION_MODES = ("not_supported", "off", "on", "required", "strict")
CERTIFICATES = ("fallback", "localhost-self", "localhost", "other-name", "expired")

# PRELOGIN encryption bytes.
ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ = 0, 1, 2, 3

DEFAULT_VERSION = ("Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n"
                   "\tSep 24 2019 13:48:23 \n\tCopyright (C) 2019 Microsoft Corporation\n"
                   "\tDeveloper Edition (64-bit) on Linux (Debian GNU/Linux 12) <X64>")


class ProtocolError(Exception):
    pass


class TlsFailed(Exception):
    """The client gave up the TLS handshake (an alert, or it closed the connection)."""


class SqlError(Exception):
    """A server error: number, class, message (state 1)."""

    def __init__(self, number, severity, message, state=1):
        super().__init__(message)
        self.number, self.severity, self.message, self.state = number, severity, message, state


# ---------------------------------------------------------------------------------------------
# The catalogue and the record

class Catalogue:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.lock = threading.Lock()
        self.server_name = data.get("server_name", "TDSTEST")
        self.version = data.get("version", DEFAULT_VERSION)
        self.product_version = data.get("product_version", "15.0.2000.5")
        self.record_passwords = bool(data.get("record_passwords", False))
        self.logins = [dict(login) for login in data.get("logins", [])]
        self.databases = [dict(db) for db in data.get("databases", [{"name": "master"}])]
        self.provisioning = data.get("provisioning")
        self.encryption = data.get("encryption", "not_supported")
        self.permissions = data.get("permissions")
        self.denied_views = [v.lower() for v in data.get("denied_views", [])]
        self.code_page = int(data.get("collation_code_page", 1252))
        self.certificate = data.get("certificate", "fallback")
        if self.encryption not in ENCRYPTION_MODES:
            raise SystemExit(f"tds_server.py: encryption {self.encryption!r} is none of "
                             + ", ".join(ENCRYPTION_MODES))
        if self.certificate not in CERTIFICATES:
            raise SystemExit(f"tds_server.py: certificate {self.certificate!r} is none of "
                             + ", ".join(CERTIFICATES))
        self.properties = {
            "ProductVersion": self.product_version, "ProductLevel": "RTM",
            "Edition": "Developer Edition (64-bit)", "EngineEdition": 3,
            "MachineName": self.server_name, "ServerName": self.server_name,
            "InstanceName": None, "Collation": "SQL_Latin1_General_CP1_CI_AS",
            "IsIntegratedSecurityOnly": 0, "IsClustered": 0}
        self.properties.update(data.get("properties", {}))

    def sql_login(self, name):
        for login in self.logins:
            if principal_type(login) == "S" and login["name"].lower() == name.lower():
                return login
        return None

    def principal(self, name):
        for login in self.logins:
            if login["name"].lower() == name.lower():
                return login
        return None

    def has_permission(self, login, database, permission):
        """HAS_PERMS_BY_NAME for the operator: 1, 0, or None (no such database)."""
        if database is not None:
            db = self.database(database)
            if db is None:
                return None
            if db["name"].lower() in (d.lower() for d in login.get("denied", [])):
                return 0
        if self.permissions is None:
            return 1
        held = (self.permissions.get("server", []) if database is None else
                self.permissions.get("databases", {}).get(db["name"], []))
        return 1 if permission.upper() in (p.upper() for p in held) else 0

    def windows_login(self, principal):
        for login in self.logins:
            if login.get("windows", "").lower() == principal.lower():
                return login
        return None

    def database(self, name):
        for db in self.databases:
            if db["name"].lower() == name.lower():
                return db
        return None

    def check_access(self, login, name):
        """The database as the catalogue names it; SqlError 911 or 916 otherwise."""
        db = self.database(name)
        if db is None:
            raise SqlError(911, 16, f"Database '{name}' does not exist. Make sure that the name "
                                    "is entered correctly.")
        if db["name"].lower() in (d.lower() for d in login.get("denied", [])):
            raise SqlError(916, 14, f'The server principal "{login["name"]}" is not able to '
                                    f'access the database "{db["name"]}" under the current '
                                    "security context.")
        return db["name"]


class Record:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def write(self, event, conn, **fields):
        line = json.dumps({"event": event, "conn": conn, **fields})
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


def principal_type(login):
    """A login's sys.server_principals type: S (SQL), U (Windows login), G (Windows group)."""
    return login.get("type", "U" if "windows" in login else "S")


SERVER_TYPES = {"S": "SQL_LOGIN", "U": "WINDOWS_LOGIN", "G": "WINDOWS_GROUP", "R": "SERVER_ROLE"}
DATABASE_TYPES = {"S": "SQL_USER", "U": "WINDOWS_USER", "G": "WINDOWS_GROUP", "R": "DATABASE_ROLE",
                  "A": "APPLICATION_ROLE"}


def converted(catalogue, value, kind, length):
    """CAST(N'value' AS kind(length)) as SQL Server gives it."""
    if kind == "nvarchar":
        units = utf16(value)
        return units[:2 * length].decode("utf-16-le", "surrogatepass") if length else value
    data = value.encode(f"cp{catalogue.code_page}", "replace")
    return data[:length].decode(f"cp{catalogue.code_page}") if length else \
        data.decode(f"cp{catalogue.code_page}")


def password_fields(catalogue, utf16le):
    """How a password appears in the record: a hash of its UTF-16LE bytes, or in clear."""
    if catalogue.record_passwords:
        return {"password": utf16le.decode("utf-16-le", "surrogatepass"),
                "password_hex": utf16le.hex()}
    return {"password_sha256": hashlib.sha256(utf16le).hexdigest()}


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


# ---------------------------------------------------------------------------------------------
# T-SQL tokens: N'...' and '...' literals ('' doubled), [...] identifiers (]] doubled), "..."
# identifiers, -- and /* */ comments (nested), words (with @, #, $), numbers, punctuation.

TOKEN_RE = re.compile(r"""
    (?P<space>\s+)
  | (?P<line>--[^\n]*)
  | (?P<nstring>[Nn]')
  | (?P<string>')
  | (?P<bracket>\[)
  | (?P<quoted>")
  | (?P<comment>/\*)
  | (?P<number>\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+)
  | (?P<word>[^\W\d][\w@#$]*|[@#][\w@#$]*)
  | (?P<punct>.)
""", re.VERBOSE | re.DOTALL)


def tokenize(text):
    """[(kind, value, start, end)]; raises SqlError 105 for an unclosed literal and 103 for an
    identifier of more than 128 characters (SQL Server refuses the whole batch)."""
    tokens, i = [], 0
    while i < len(text):
        m = TOKEN_RE.match(text, i)
        kind = m.lastgroup
        if kind in ("space", "line"):
            i = m.end()
        elif kind == "comment":
            depth, j = 1, m.end()
            while depth and j < len(text):
                if text.startswith("/*", j):
                    depth, j = depth + 1, j + 2
                elif text.startswith("*/", j):
                    depth, j = depth - 1, j + 2
                else:
                    j += 1
            if depth:
                raise SqlError(113, 15, "Missing end comment mark '*/'.")
            i = j
        elif kind in ("nstring", "string", "bracket", "quoted"):
            close = {"nstring": "'", "string": "'", "bracket": "]", "quoted": '"'}[kind]
            value, j = [], m.end()
            while True:
                k = text.find(close, j)
                if k < 0:
                    if close == "'":
                        raise SqlError(105, 15, "Unclosed quotation mark after the character "
                                                f"string '{text[m.end():]}'.")
                    raise SqlError(103, 15, f"The identifier that starts with '{text[m.end():]}'"
                                            " is too long.")
                value.append(text[j:k])
                if text.startswith(close * 2, k):
                    value.append(close)
                    j = k + 2
                    continue
                j = k + 1
                break
            value = "".join(value)
            if kind in ("bracket", "quoted") and len(value) > 128:
                raise SqlError(103, 15, f"The identifier that starts with '{value[:128]}' is "
                                        "too long. Maximum length is 128.")
            tokens.append(({"bracket": "ident", "quoted": "ident"}.get(kind, kind), value, i, j))
            i = j
        else:
            tokens.append((kind, m.group(), i, m.end()))
            i = m.end()
    return tokens


def is_word(token, *words):
    return token[0] == "word" and token[1].lower() in words


def is_punct(token, ch):
    return token[0] == "punct" and token[1] == ch


def statements(tokens):
    out, current = [], []
    for t in tokens:
        if is_punct(t, ";"):
            if current:
                out.append(current)
            current = []
        else:
            current.append(t)
    if current:
        out.append(current)
    return out


# ---------------------------------------------------------------------------------------------
# Token stream encoding

def b_varchar(text):
    data = utf16(text)
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = utf16(text)
    return struct.pack("<H", len(data) // 2) + data


class Column:
    """A result column: name and one of nvarchar, int, smallint, bit, datetime, smalldatetime."""

    def __init__(self, name, kind="nvarchar"):
        self.name, self.kind = name, kind

    def type_info(self):
        if self.kind == "nvarchar":
            return b"\xe7" + struct.pack("<H", 8000) + COLLATION
        size = {"int": 4, "smallint": 2, "datetime": 8, "smalldatetime": 4, "bit": 1}[self.kind]
        code = {"bit": 0x68, "datetime": 0x6F, "smalldatetime": 0x6F}.get(self.kind, 0x26)
        return bytes([code, size])

    def value(self, v):
        if v is None:
            return b"\xff\xff" if self.kind == "nvarchar" else b"\x00"
        if self.kind == "nvarchar":
            data = utf16(str(v))[:8000]
            return struct.pack("<H", len(data)) + data
        if self.kind in ("datetime", "smalldatetime"):
            days = (v.date() - datetime.date(1900, 1, 1)).days
            seconds = v.hour * 3600 + v.minute * 60 + v.second
            if self.kind == "smalldatetime":
                return b"\x04" + struct.pack("<HH", days, seconds // 60)
            ticks = seconds * 300 + round(v.microsecond * 300 / 1e6)
            return b"\x08" + struct.pack("<iI", days, ticks)
        size = {"int": 4, "smallint": 2, "bit": 1}[self.kind]
        return bytes([size]) + int(v).to_bytes(size, "little", signed=True)


class Rowset:
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows


def parse_datetime(text):
    return datetime.datetime.fromisoformat(text)


# ---------------------------------------------------------------------------------------------
# RPC parameter values (TYPE_INFO, then the value)

FIXED_SIZES = {0x1F: 0, 0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x7F: 8, 0x3B: 4, 0x3E: 8,
               0x3A: 4, 0x3D: 8, 0x3C: 8, 0x7A: 4}
TYPE_NAMES = {0x26: "int", 0x38: "int", 0x34: "smallint", 0x30: "tinyint", 0x7F: "bigint",
              0x32: "bit", 0x68: "bit", 0xE7: "nvarchar", 0xEF: "nchar", 0xA7: "varchar",
              0xAF: "char", 0x63: "ntext", 0x23: "text", 0x22: "image", 0xA5: "varbinary",
              0xAD: "binary", 0x6D: "float", 0x3E: "float", 0x3B: "real", 0x6F: "datetime",
              0x3D: "datetime", 0x3A: "smalldatetime", 0x24: "uniqueidentifier",
              0x6A: "decimal", 0x6C: "numeric", 0x28: "date", 0x29: "time", 0x2A: "datetime2",
              0x2B: "datetimeoffset", 0x6E: "money", 0x1F: "null", 0xF1: "xml"}


class Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("message ends too early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        return self.take(self.u8() * 2).decode("utf-16-le", "surrogatepass")

    def done(self):
        return self.pos >= len(self.data)


def read_plp(r):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    chunks = []
    while True:
        n = r.u32()
        if n == 0:
            return b"".join(chunks)
        chunks.append(r.take(n))


def decode_bytes(code, data):
    if data is None:
        return None
    if code in (0xE7, 0xEF, 0x63):
        return data.decode("utf-16-le", "surrogatepass")
    if code in (0xA7, 0xAF, 0x23):
        return data.decode("cp1252", "replace")
    if code in (0x26, 0x38, 0x34, 0x30, 0x7F, 0x32, 0x68):
        return int.from_bytes(data, "little", signed=code != 0x30)
    if code in (0x6D, 0x3E, 0x3B):
        return struct.unpack("<d" if len(data) == 8 else "<f", data)[0]
    return data.hex()


def read_param_value(r):
    """(type name, value) of one RPC parameter."""
    code = r.u8()
    if code in FIXED_SIZES:
        return TYPE_NAMES.get(code, hex(code)), decode_bytes(code, r.take(FIXED_SIZES[code]))
    if code in (0x26, 0x68, 0x6D, 0x6E, 0x6F, 0x24):
        r.u8()  # maximum length
        n = r.u8()
        return TYPE_NAMES[code], decode_bytes(code, r.take(n) if n else None)
    if code in (0x6A, 0x6C):
        r.take(3)  # length, precision, scale
        n = r.u8()
        return TYPE_NAMES[code], decode_bytes(code, r.take(n) if n else None)
    if code == 0x28:
        n = r.u8()
        return "date", decode_bytes(code, r.take(n) if n else None)
    if code in (0x29, 0x2A, 0x2B):
        r.u8()  # scale
        n = r.u8()
        return TYPE_NAMES[code], decode_bytes(code, r.take(n) if n else None)
    if code in (0xE7, 0xEF, 0xA7, 0xAF, 0xA5, 0xAD):
        maximum = r.u16()
        if code not in (0xA5, 0xAD):
            r.take(5)  # collation
        if maximum == 0xFFFF:
            return TYPE_NAMES[code] + "(max)", decode_bytes(code, read_plp(r))
        n = r.u16()
        return TYPE_NAMES[code], decode_bytes(code, None if n == 0xFFFF else r.take(n))
    if code in (0x63, 0x23, 0x22):
        r.u32()  # maximum length
        if code != 0x22:
            r.take(5)
        n = r.u32()
        return TYPE_NAMES[code], decode_bytes(code, None if n == 0xFFFFFFFF else r.take(n))
    if code == 0xF1:
        if r.u8():  # schema present
            r.b_varchar(), r.b_varchar(), r.take(r.u16() * 2)
        return "xml", decode_bytes(0xE7, read_plp(r))
    raise ProtocolError(f"parameter type 0x{code:02x} is not supported")


# ---------------------------------------------------------------------------------------------
# Kerberos: service principals for this instance, and the acceptor

def register_spns(keytab, port):
    """Adds MSSQLSvc/localhost:PORT and MSSQLSvc/127.0.0.1:PORT to the test realm (random keys)
    and exports their keys to the keytab. A principal that an earlier instance on the same port
    registered keeps its keys (ktadd -norandkey): service tickets for it that the shared
    credentials cache still holds stay valid."""
    names = [f"MSSQLSvc/localhost:{port}", f"MSSQLSvc/127.0.0.1:{port}"]
    log = ""
    for query in [f"addprinc -randkey {name}" for name in names] + [
            f"ktadd -k {keytab} -norandkey " + " ".join(names)]:
        done = subprocess.run(["kadmin.local", "-q", query], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        log += done.stdout + done.stderr
    if not os.path.exists(keytab):
        raise SystemExit("tds_server.py: the service principals could not be registered "
                         "(KRB5_CONFIG and KRB5_KDC_PROFILE of the test realm?):\n" + log)


class Acceptor:
    def __init__(self, keytab):
        import gssapi  # only where Windows sign-in is wanted
        self.gssapi = gssapi
        self.keytab = keytab

    def context(self):
        creds = self.gssapi.Credentials(usage="accept", store={"keytab": self.keytab})
        return self.gssapi.SecurityContext(creds=creds, usage="accept")


# ---------------------------------------------------------------------------------------------
# TLS

class TlsSettings:
    """The server's TLS context: the catalogue's certificate, TLS 1.2 at most in TDS 7 (as SQL
    Server 2019), TLS 1.2 or 1.3 with ALPN tds/8.0 in strict mode (TDS 8.0)."""

    def __init__(self, directory, name, strict):
        certificate = os.path.join(directory, name + ".pem")
        key = os.path.join(directory, name + ".key")
        for path in (certificate, key):
            if not os.path.isfile(path):
                raise SystemExit(f"tds_server.py: {path} is missing (make the certificates with "
                                 "tests/tools/make_test_certificates.py DIR)")
        self.name = name
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        if strict:
            self.context.set_alpn_protocols(["tds/8.0"])
        else:
            self.context.maximum_version = ssl.TLSVersion.TLSv1_2

    def session(self):
        """(SSLObject, incoming, outgoing) of a new server-side TLS session over memory BIOs."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        return self.context.wrap_bio(incoming, outgoing, server_side=True), incoming, outgoing


def negotiate(mode, client):
    """(answer, scope) of PRELOGIN outside TLS: the server's encryption byte and what TLS then
    protects ("login": LOGIN7 only, "all", None: no TLS); scope "refused" when the server
    requires encryption and the client cannot do it. client is the client's byte (None when
    its PRELOGIN has no encryption option)."""
    wants = ENCRYPT_NOT_SUP if client is None else client & 0x7F  # 0x80: client certificate
    if wants not in (ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_REQ):
        wants = ENCRYPT_NOT_SUP
    if mode == "not_supported":
        return ENCRYPT_NOT_SUP, None
    if mode == "off":
        return {ENCRYPT_OFF: (ENCRYPT_OFF, "login"),
                ENCRYPT_NOT_SUP: (ENCRYPT_NOT_SUP, None)}.get(wants, (ENCRYPT_ON, "all"))
    answer = ENCRYPT_ON if mode == "on" else ENCRYPT_REQ
    return answer, "refused" if wants == ENCRYPT_NOT_SUP else "all"


# ---------------------------------------------------------------------------------------------
# One connection

class Session(socketserver.BaseRequestHandler):
    counter = 0
    counter_lock = threading.Lock()

    def setup(self):
        with Session.counter_lock:
            Session.counter += 1
            self.conn = Session.counter
        self.catalogue = self.server.catalogue
        self.record = self.server.record
        self.packet_size = 4096
        self.tds = 0x74000004
        self.login = None
        self.database = None
        self.cursors = {}
        self.next_cursor = 180150000
        self.buffer = b""
        # While TLS is on: the session, its memory BIOs, and what it protects ("login", "all").
        self.tls = self.tls_in = self.tls_out = None
        self.tls_scope = None
        self.encrypted = False  # whether the message read last arrived inside TLS
        self.auth_scheme = None  # how the login signed in: "SQL" or "KERBEROS"

    # --- packets

    def read_message(self):
        """(type, payload) of the next whole message, or (None, b"") at the end."""
        kind, parts = None, []
        self.encrypted = self.tls is not None
        while True:
            header = self.recv_exact(8)
            if header is None:
                return None, b""
            kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            if length < 8:
                raise ProtocolError("bad packet length")
            body = self.recv_exact(length - 8)
            if body is None:
                return None, b""
            parts.append(body)
            if status & 0x01:
                return kind, b"".join(parts)

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.receive()
            if not chunk:
                return None
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, payload, kind=PT_REPLY):
        size = self.packet_size - 8
        chunks = [payload[i:i + size] for i in range(0, len(payload), size)] or [b""]
        out = []
        for number, chunk in enumerate(chunks, 1):
            status = 0x01 if number == len(chunks) else 0x00
            out.append(struct.pack(">BBHHBB", kind, status, len(chunk) + 8, self.conn & 0xFFFF,
                                   number & 0xFF, 0) + chunk)
        self.transmit(b"".join(out))

    # --- the transport: TCP, or TLS records over it (decrypting to whole TDS packets, buffered)

    def receive(self):
        """The next bytes from the client (decrypted while TLS is on); b"" at the end."""
        if self.tls is None:
            return self.request.recv(65536)
        while True:
            try:
                data = self.tls.read(65536)
                self.flush_tls()
                return data
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLZeroReturnError:  # close_notify
                return b""
            data = self.request.recv(65536)
            if not data:
                return b""
            self.tls_in.write(data)

    def transmit(self, data):
        if self.tls is None:
            self.request.sendall(data)
            return
        view = memoryview(data)
        while view:
            view = view[self.tls.write(view):]
        self.flush_tls()

    def flush_tls(self):
        out = self.tls_out.read()
        if out:
            self.request.sendall(out)

    def start_tls(self, session, scope):
        tls, self.tls_in, self.tls_out = session
        # What arrived after the handshake's last record already belongs to the session.
        self.tls_in.write(self.buffer)
        self.buffer = b""
        self.tls, self.tls_scope = tls, scope
        self.record.write("tls", self.conn, protocol=tls.version(), cipher=tls.cipher()[0],
                          alpn=tls.selected_alpn_protocol(), scope=scope,
                          certificate=self.server.tls.name)

    def end_tls(self):
        """Back to clear text (after the LOGIN7 of login-only encryption)."""
        self.tls = self.tls_in = self.tls_out = self.tls_scope = None

    @staticmethod
    def handshake_step(session, deliver):
        """One round of the server's handshake, its records handed to deliver (an alert of the
        server's too); whether the handshake is complete."""
        tls, _, outgoing = session
        try:
            tls.do_handshake()
            done = True
        except ssl.SSLWantReadError:
            done = False
        except ssl.SSLError as e:
            alert = outgoing.read()
            if alert:
                try:
                    deliver(alert)
                except OSError:
                    pass
            raise TlsFailed(f"the TLS handshake failed: {e.reason or e}") from e
        out = outgoing.read()
        if out:
            deliver(out)
        return done

    def tds7_handshake(self, scope):
        """TLS in TDS 7: the handshake records travel as the payload of PRELOGIN packets both
        ways; afterwards TLS records flow directly over TCP."""
        session = self.server.tls.session()
        while True:
            if self.handshake_step(session, lambda out: self.send(out, PT_PRELOGIN)):
                break
            try:
                kind, payload = self.read_message()
            except ConnectionError as e:
                raise TlsFailed(f"the client dropped the connection during the TLS handshake: "
                                f"{e}")
            if kind is None:
                raise TlsFailed("the client closed the connection during the TLS handshake")
            if kind != PT_PRELOGIN:
                raise TlsFailed(f"packet type {kind} during the TLS handshake")
            session[1].write(payload)
        self.start_tls(session, scope)

    def strict_handshake(self):
        """TDS 8.0: the connection starts with a TLS handshake (ALPN tds/8.0), and everything
        from PRELOGIN on travels inside it. False when the connection ends here."""
        while not self.buffer:
            chunk = self.request.recv(65536)
            if not chunk:
                return False
            self.buffer += chunk
        if self.buffer[0] != 0x16:
            what = "a clear-text PRELOGIN" if self.buffer[0] == PT_PRELOGIN else \
                f"byte 0x{self.buffer[0]:02x}"
            self.record.write("refused", self.conn, reason=f"strict encryption (TDS 8.0): the "
                              f"client started with {what}, not a TLS handshake")
            return False
        session = self.server.tls.session()
        session[1].write(self.buffer)
        self.buffer = b""
        while True:
            if self.handshake_step(session, self.request.sendall):
                break
            try:
                chunk = self.request.recv(65536)
            except ConnectionError as e:
                raise TlsFailed(f"the client dropped the connection during the TLS handshake: "
                                f"{e}")
            if not chunk:
                raise TlsFailed("the client closed the connection during the TLS handshake")
            session[1].write(chunk)
        self.start_tls(session, "all")
        if self.tls.selected_alpn_protocol() != "tds/8.0":
            self.record.write("refused", self.conn, reason="strict encryption (TDS 8.0): the "
                              "client did not negotiate ALPN tds/8.0")
            return False
        return True

    # --- tokens

    @property
    def v72(self):
        return self.tds >= 0x72000000

    def done(self, status=0, count=0, curcmd=0, token=TK_DONE):
        return struct.pack("<BHH", token, status, curcmd) + struct.pack(
            "<Q" if self.v72 else "<I", count)

    def message(self, token, number, severity, text, state=1, line=1):
        body = (struct.pack("<iBB", number, state, severity) + us_varchar(text) +
                b_varchar(self.catalogue.server_name) + b_varchar("") +
                struct.pack("<i" if self.v72 else "<H", line))
        return struct.pack("<BH", token, len(body)) + body

    def error(self, e):
        return self.message(TK_ERROR, e.number, e.severity, e.message, e.state)

    def info(self, number, text):
        return self.message(TK_INFO, number, 0, text)

    def envchange(self, kind, new, old):
        body = bytes([kind]) + b_varchar(new) + b_varchar(old)
        return struct.pack("<BH", TK_ENVCHANGE, len(body)) + body

    def rowset_tokens(self, rowset, rows=None):
        out = [struct.pack("<BH", TK_COLMETADATA, len(rowset.columns))]
        for c in rowset.columns:
            user_type = struct.pack("<I" if self.v72 else "<H", 0)
            out.append(user_type + struct.pack("<H", 0x0001) + c.type_info() + b_varchar(c.name))
        for row in rowset.rows if rows is None else rows:
            out.append(bytes([TK_ROW]) + b"".join(c.value(v) for c, v in zip(rowset.columns, row)))
        return b"".join(out)

    # --- the connection

    def handle(self):
        peer = "%s:%d" % self.client_address[:2]
        self.record.write("connect", self.conn, peer=peer)
        try:
            self.serve()
        except TlsFailed as e:
            self.record.write("tls_failed", self.conn, reason=str(e))
        except (ProtocolError, ConnectionError, OSError) as e:
            self.record.write("protocol_error", self.conn, reason=str(e))
        except Exception as e:  # a fault of the stand-in: in the record, where tests look
            self.record.write("server_error", self.conn, reason=repr(e),
                              trace=traceback.format_exc())
            raise
        finally:
            self.record.write("disconnect", self.conn)

    def serve(self):
        if self.catalogue.encryption == "strict" and not self.strict_handshake():
            return
        while True:
            kind, payload = self.read_message()
            if kind is None:
                return
            if kind == PT_PRELOGIN:
                if not self.prelogin(payload):
                    return
            elif kind == PT_LOGIN7:
                if self.tls_scope == "login":
                    self.end_tls()
                if not self.login7(payload):
                    return
            elif self.login is None:
                raise ProtocolError(f"packet type {kind} before the login")
            elif kind == PT_BATCH:
                self.batch(payload)
            elif kind == PT_RPC:
                self.rpc(payload)
            elif kind == PT_ATTENTION:
                self.record.write("attention", self.conn)
                self.send(self.done(DONE_ATTN))
            elif kind == PT_TRANSACTION:
                self.record.write("transaction", self.conn, request=payload.hex())
                self.send(self.done())
            else:
                raise ProtocolError(f"packet type {kind} is not supported")

    def prelogin(self, payload):
        options, i = {}, 0
        while i < len(payload) and payload[i] != 0xFF:
            token, offset, length = struct.unpack(">BHH", payload[i:i + 5])
            options[token] = payload[offset:offset + length]
            i += 5
        encryption = options.get(1, b"\x02")[:1]
        client = encryption[0] if encryption else None
        in_tls = self.tls is not None
        # Inside TLS already (strict), or a second PRELOGIN: no further TLS is negotiated.
        answer, scope = (ENCRYPT_NOT_SUP, None) if in_tls or self.login is not None else \
            negotiate(self.catalogue.encryption, client)
        self.record.write("prelogin", self.conn, encryption=client, answer=answer, in_tls=in_tls)
        major, minor, build = (int(x) for x in self.catalogue.product_version.split(".")[:3])
        values = [(0, struct.pack(">BBHH", major, minor, build, 0)), (1, bytes([answer])),
                  (2, b"\x00"), (3, b""), (4, b"\x00")]
        offset = len(values) * 5 + 1
        head, body = b"", b""
        for token, value in values:
            head += struct.pack(">BHH", token, offset + len(body), len(value))
            body += value
        self.send(head + b"\xff" + body)
        if scope == "refused":
            # As a server that forces encryption: it answers (ON or REQ, so that the client can
            # say why) and then ends the connection.
            self.record.write("refused", self.conn, reason=f"encryption {self.catalogue.encryption}"
                              ": the client does not support encryption")
            return False
        if scope is not None:
            self.tds7_handshake(scope)
        return True

    # --- LOGIN7

    def login7(self, payload):
        r = Reader(payload)
        r.take(4)
        client_tds = struct.unpack("<I", r.take(4))[0]
        packet_size = r.u32()
        r.take(12)
        r.u8()
        flags2 = r.u8()
        r.take(10)
        fields = [(r.u16(), r.u16()) for _ in range(9)]
        r.take(6)  # client id
        sspi_offset, sspi_length = r.u16(), r.u16()
        if client_tds >= 0x72000000 and len(payload) >= 94:
            r.take(8)
            long_length = r.u32()
            if sspi_length == 0xFFFF:
                sspi_length = long_length

        def text(index):
            offset, count = fields[index]
            return payload[offset:offset + 2 * count]

        host, user, password_raw, app = text(0), text(1), text(2), text(3)
        language, database = text(7), text(8)
        password = bytes(((b ^ 0xA5) << 4 & 0xF0) | ((b ^ 0xA5) >> 4) for b in password_raw)
        user = user.decode("utf-16-le", "surrogatepass")
        database = database.decode("utf-16-le", "surrogatepass")
        sspi = payload[sspi_offset:sspi_offset + sspi_length]

        if client_tds < 0x71000000:
            raise ProtocolError("TDS before 7.1 is not supported")
        self.tds = min(client_tds, 0x74000004)
        if 0x72000000 <= self.tds < 0x73000000:
            self.tds = 0x72090002
        self.packet_size = max(512, min(packet_size or 4096, 32767))

        event = {"user": user, "database": database, "app": app.decode("utf-16-le", "replace"),
                 "host": host.decode("utf-16-le", "replace"),
                 "tds_version": "%d.%d" % (self.tds >> 28, (self.tds >> 24) & 0xF),
                 "packet_size": self.packet_size, "language": language.decode("utf-16-le"),
                 "encrypted": self.encrypted}
        tokens = []
        try:
            if flags2 & 0x80:
                event["kind"] = "windows"
                login, reply = self.windows_sign_in(sspi, event)
                if reply:
                    tokens.append(struct.pack("<BH", TK_SSPI, len(reply)) + reply)
            else:
                event["kind"] = "sql"
                event.update(password_fields(self.catalogue, password))
                with self.catalogue.lock:
                    login = self.catalogue.sql_login(user)
                    expected = utf16(login["password"]) if login else None
                if login is None or expected != password:
                    event["reason"] = "no such login" if login is None else "wrong password"
                    raise SqlError(18456, 14, f"Login failed for user '{user}'.")
                if self.catalogue.properties.get("IsIntegratedSecurityOnly") == 1:
                    event["reason"] = "Windows authentication only"
                    raise SqlError(18456, 14, f"Login failed for user '{user}'.")
                if login.get("disabled"):
                    event["reason"] = "disabled"
                    error = SqlError(18470, 14, f"Login failed for user '{user}'. Reason: The "
                                                "account is disabled.")
                    error.user = user
                    raise error
            event["login"] = login["name"]
            tokens += self.open_login_database(login, database)
        except SqlError as e:
            event.update(outcome="failed", error=e.number)
            self.record.write("login", self.conn, **event)
            failure = [self.error(e)]
            if e.number != 18456 and e.number != 18452:
                failure.append(self.error(SqlError(18456, 14,
                                                   f"Login failed for user '{e.user}'.")))
            self.send(b"".join(failure) + self.done(DONE_ERROR))
            return False
        self.login = login
        self.auth_scheme = "KERBEROS" if flags2 & 0x80 else "SQL"
        event.update(outcome="ok", current_database=self.database)
        self.record.write("login", self.conn, **event)
        major, minor, build = (int(x) for x in self.catalogue.product_version.split(".")[:3])
        program = b_varchar("Microsoft SQL Server")
        ack = bytes([1]) + struct.pack(">I", self.tds) + program + struct.pack(">BBH", major,
                                                                                minor, build)
        tokens += [struct.pack("<BH", TK_LOGINACK, len(ack)) + ack,
                   self.envchange(4, str(self.packet_size), "4096"), self.done()]
        self.send(b"".join(tokens))
        return True

    def windows_sign_in(self, token, event):
        acceptor = self.server.acceptor
        if acceptor is None:
            event["reason"] = "no keytab: Windows sign-in is off"
            raise self.untrusted()
        try:
            context = acceptor.context()
            reply = context.step(token)
            # A mechanism that wants more rounds (Kerberos does not): SSPI messages until done.
            while not context.complete:
                self.send(struct.pack("<BH", TK_SSPI, len(reply)) + reply)
                kind, payload = self.read_message()
                if kind != PT_SSPI:
                    raise ProtocolError("the SSPI exchange ended early")
                self.record.write("sspi", self.conn, bytes=len(payload))
                reply = context.step(payload)
            principal = str(context.initiator_name)
            event["principal"] = principal
            event["spn"] = str(context.target_name)
        except acceptor.gssapi.exceptions.GSSError as e:
            event["reason"] = str(e)
            raise self.untrusted()
        with self.catalogue.lock:
            login = self.catalogue.windows_login(principal)
        if login is None:
            event["reason"] = "no login for this principal"
            raise SqlError(18456, 14, f"Login failed for user '{principal}'.")
        return login, reply or b""

    def untrusted(self):
        return SqlError(18452, 14, "Login failed. The login is from an untrusted domain and "
                                   "cannot be used with Integrated authentication.")

    def open_login_database(self, login, requested):
        """The ENVCHANGE and INFO tokens of the login's first database."""
        name = requested or login.get("default_database", "master")
        try:
            with self.catalogue.lock:
                self.database = self.catalogue.check_access(login, name)
        except SqlError:
            if requested:
                e = SqlError(4060, 11, f'Cannot open database "{name}" requested by the login. '
                                       "The login failed.")
            else:
                e = SqlError(4064, 11, "Cannot open user default database. Login failed.")
            e.user = login["name"]
            raise e
        return [self.envchange(1, self.database, ""),
                self.info(5701, f"Changed database context to '{self.database}'."),
                struct.pack("<BHB", TK_ENVCHANGE, 2 + len(COLLATION), 7) +
                bytes([len(COLLATION)]) + COLLATION + b"\x00",
                self.envchange(2, "us_english", ""),
                self.info(5703, "Changed language setting to us_english.")]

    # --- SQL batches

    def skip_headers(self, r):
        if self.v72:
            total = r.u32()
            r.take(total - 4)

    def batch(self, payload):
        r = Reader(payload)
        self.skip_headers(r)
        text = payload[r.pos:].decode("utf-16-le", "surrogatepass")
        try:
            tokens = tokenize(text)
        except SqlError as e:
            self.record.write("batch", self.conn, text=text, encrypted=self.encrypted)
            self.send(self.error(e) + self.done(DONE_ERROR))
            return
        if is_provisioning(tokens):
            self.record.write("batch", self.conn, text=self.redacted(text, tokens),
                              encrypted=self.encrypted)
            self.send(self.provision(tokens))
            return
        self.record.write("batch", self.conn, text=self.redacted_check(text, tokens),
                          encrypted=self.encrypted)
        self.send(self.run_statements(text, tokens))

    def run_statements(self, text, tokens, in_procedure=False):
        """The token stream of a batch's statements (DONE after each, or DONEINPROC inside a
        procedure call); the first error ends the batch. Every DONE but the response's last
        says "more": the client reads a response up to the DONE that does not."""
        out, token = [], TK_DONEINPROC if in_procedure else TK_DONE
        parts = statements(tokens)
        for number, stmt in enumerate(parts):
            more = DONE_MORE if in_procedure or number < len(parts) - 1 else 0
            try:
                result = self.statement(text, stmt)
            except SqlError as e:
                out += [self.error(e), self.done(DONE_ERROR | (DONE_MORE if in_procedure else 0),
                                                 token=token)]
                break
            if isinstance(result, Rowset):
                out += [self.rowset_tokens(result),
                        self.done(more | DONE_COUNT, len(result.rows), 0xC1, token=token)]
            else:
                out += result + [self.done(more, token=token)]
        if not parts:
            out.append(self.done(DONE_MORE if in_procedure else 0, token=token))
        return b"".join(out)

    def statement(self, text, stmt):
        """A Rowset, or a list of tokens (ENVCHANGE, INFO) for a statement without rows."""
        first = stmt[0]
        if is_word(first, "set", "begin", "commit", "rollback", "declare", "if"):
            return []
        if is_word(first, "use") and len(stmt) == 2 and stmt[1][0] in ("ident", "word"):
            return self.use(stmt[1][1])
        if is_word(first, "exec", "execute") and len(stmt) > 1:
            return self.procedure(stmt[1][1], stmt[2:])
        if first[0] == "word" and first[1].lower().startswith("sp_"):
            return self.procedure(first[1], stmt[1:])
        if is_word(first, "select"):
            words = [t[1].lower() for t in stmt if t[0] in ("word", "ident")]
            if "tpa_syslog" in words:
                return self.pantheon()
            check = self.login_check(stmt, words)
            if check is not None:
                return check
            if "dm_exec_connections" in words:
                return self.connection_view()
            if "databases" in words and "sys" in words:
                with self.catalogue.lock:
                    names = sorted((db["name"] for db in self.catalogue.databases),
                                   key=lambda n: (n.lower(), n))
                return Rowset([Column("name")], [[n] for n in names])
            rowset = self.constant_select(stmt[1:])
            if rowset is not None:
                return rowset
        snippet = text[first[2]:stmt[-1][3]][:200]
        raise SqlError(50000, 16, f"The test server has no answer for this statement: {snippet}")

    def use(self, name):
        with self.catalogue.lock:
            new = self.catalogue.check_access(self.login, name)
        old, self.database = self.database, new
        return [self.envchange(1, new, old), self.info(5701, f"Changed database context to "
                                                             f"'{new}'.")]

    def connection_view(self):
        """sys.dm_exec_connections for this session (WHERE session_id = @@SPID): whether what
        it sends is encrypted (FALSE when TLS protected the login only) and how it signed in."""
        return Rowset([Column("encrypt_option"), Column("auth_scheme")],
                      [["TRUE" if self.encrypted else "FALSE", self.auth_scheme]])

    def pantheon(self):
        with self.catalogue.lock:
            db = self.catalogue.database(self.database)
            rows = db.get("pantheon") if db else None
        if not rows:
            raise SqlError(208, 16, "Invalid object name 'tPA_SysLog'.")
        rows = rows if isinstance(rows, list) else [rows]
        latest = max(rows, key=lambda row: parse_datetime(row["last_login"]))
        # convert(smalldatetime, convert(varchar, adTime, 23)): the date alone.
        day = parse_datetime(latest["last_login"]).replace(hour=0, minute=0, second=0,
                                                          microsecond=0)
        return Rowset([Column("adLastLogin", "smalldatetime"), Column("acRegUser")],
                      [[day, latest["company"]]])

    def constant_select(self, items):
        """SELECT of literals, @@ variables and a few functions, each with an optional alias."""
        columns, values, i = [], [], 0
        while i < len(items):
            alias = None
            if (i + 2 < len(items) and items[i][0] in ("word", "ident")
                    and is_punct(items[i + 1], "=") and not items[i][1].startswith("@")):
                alias, i = items[i][1], i + 2
            value, kind, i = self.expression(items, i)
            if value is NotImplemented:
                return None
            if i < len(items) and is_word(items[i], "as"):
                i += 1
            if i < len(items) and items[i][0] in ("word", "ident", "string") and \
                    not is_punct(items[i], ","):
                alias, i = items[i][1], i + 1
            columns.append(Column(alias or "", kind))
            values.append(value)
            if i < len(items):
                if not is_punct(items[i], ","):
                    return None
                i += 1
        return Rowset(columns, [values]) if columns else None

    def expression(self, items, i):
        t = items[i]
        sign = 1
        if is_punct(t, "-") and i + 1 < len(items) and items[i + 1][0] == "number":
            sign, i, t = -1, i + 1, items[i + 1]
        if t[0] == "number" and re.fullmatch(r"\d+", t[1]):
            return sign * int(t[1]), "int", i + 1
        if t[0] in ("string", "nstring"):
            return t[1], "nvarchar", i + 1
        name = t[1].lower() if t[0] == "word" else ""
        login = self.login["name"]
        variables = {"@@version": self.catalogue.version, "@@servername":
                     self.catalogue.server_name, "@@spid": self.conn, "@@language": "us_english",
                     "@@trancount": 0, "system_user": login, "current_user": "dbo"}
        if name in variables:
            value = variables[name]
            return value, "int" if isinstance(value, int) else "nvarchar", i + 1
        if i + 2 < len(items) and is_punct(items[i + 1], "("):
            args, j = [], i + 2
            while j < len(items) and not is_punct(items[j], ")"):
                if not is_punct(items[j], ","):
                    args.append(items[j][1])
                j += 1
            if j >= len(items):
                return NotImplemented, None, i
            if name == "is_rolemember" and [a.lower() for a in args] == ["db_owner"] and \
                    "db_owner" in self.login:
                owner = self.database.lower() in (d.lower() for d in self.login["db_owner"])
                return int(owner), "int", j + 1
            if name == "serverproperty" and len(args) == 1:
                value = self.catalogue.properties.get(args[0])
                return value, "int" if isinstance(value, int) else "nvarchar", j + 1
            functions = {"db_name": self.database, "suser_sname": login, "suser_name": login,
                         "original_login": login, "user_name": "dbo"}
            if name in functions and not args:
                return functions[name], "nvarchar", j + 1
        return NotImplemented, None, i

    # --- the program's checks before the provisioning batch

    def login_check(self, stmt, words):
        """The answer to one of the login checks, or None for another statement."""
        strings = [t[1] for t in stmt if t[0] in ("nstring", "string")]
        if [v.lower() for v in strings] == ["isintegratedsecurityonly"]:
            return Rowset([Column("integratedOnly", "int")],
                          [[self.catalogue.properties.get("IsIntegratedSecurityOnly")]])
        if "has_perms_by_name" in words:
            columns, values = [], []
            for i, t in enumerate(stmt):
                if is_word(t, "has_perms_by_name"):
                    securable, kind, permission = (stmt[i + k] for k in (2, 4, 6))
                    database = securable[1] if securable[0] in ("nstring", "string") else None
                    with self.catalogue.lock:
                        values.append(self.catalogue.has_permission(self.login, database,
                                                                    permission[1]))
                    columns.append(Column(stmt[i + 9][1], "int"))
            return Rowset(columns, [values])
        if "server_principals" in words:
            self.may_read("sys.server_principals", "master")
            with self.catalogue.lock:
                login = self.catalogue.principal(strings[-1])
            rows = [] if login is None else [[principal_type(login),
                                              SERVER_TYPES[principal_type(login)],
                                              1 if login.get("disabled") else 0]]
            return Rowset([Column("type"), Column("type_desc"), Column("isDisabled", "int")],
                          rows)
        if "database_principals" in words:
            name, user = stmt[[t[1].lower() for t in stmt].index("from") + 1][1], strings[-1]
            with self.catalogue.lock:
                database = self.catalogue.check_access(self.login, name)
                self.may_read("sys.database_principals", database)
                db = self.catalogue.database(database)
                users = db.get("users", []) + [{"name": o, "login": o}
                                               for o in db.get("owners", [])]
                found = next((u for u in users if u["name"].lower() == user.lower()), None)
                login = self.catalogue.sql_login(user)
            rows = []
            if found is not None:
                kind, bound = found.get("type", "S"), found.get("login")
                same = bound is not None and login is not None and bound.lower() == user.lower()
                rows = [[kind, DATABASE_TYPES.get(kind, kind), bound, 1 if same else 0]]
            return Rowset([Column("type"), Column("type_desc"), Column("boundLogin"),
                           Column("boundToUser", "int")], rows)
        if "varbinary" in words:
            columns, values = [], []
            for i in range(len(stmt) - 8):
                if (is_word(stmt[i], "cast") and is_word(stmt[i + 2], "cast")
                        and stmt[i + 4][0] in ("nstring", "string")):
                    value, kind, length = stmt[i + 4][1], stmt[i + 6][1].lower(), stmt[i + 8][1]
                    length = 0 if length.lower() == "max" else int(length)
                    values.append(1 if converted(self.catalogue, value, kind, length) == value
                                  else 0)
                    alias = next(j for j in range(i, len(stmt) - 1) if is_word(stmt[j], "end"))
                    columns.append(Column(stmt[alias + 3][1], "int"))
            return Rowset(columns, [values])
        return None

    def may_read(self, view, database):
        if view in self.catalogue.denied_views:
            schema, name = view.split(".")
            raise SqlError(229, 14, f"The SELECT permission was denied on the object '{name}', "
                                    f"database '{database}', schema '{schema}'.")

    def redacted_check(self, text, tokens):
        """The batch's text with the literals of the password check hashed."""
        words = [t[1].lower() for t in tokens]
        if self.catalogue.record_passwords or "passwordkept" not in words:
            return text
        start = words.index("userkept")
        for kind, value, begin, end in reversed(tokens[start:]):
            if kind in ("nstring", "string"):
                digest = hashlib.sha256(utf16(value)).hexdigest()
                text = text[:begin] + f"N'<password sha256={digest}>'" + text[end:]
        return text

    def procedure(self, name, args):
        name = name.lower()
        if name in ("sp_datatype_info_100", "sp_datatype_info_90", "sp_datatype_info"):
            numbers = [int(t[1]) * (-1 if k and is_punct(args[k - 1], "-") else 1)
                       for k, t in enumerate(args) if t[0] == "number"]
            return datatype_info(*numbers[:2])
        raise SqlError(2812, 16, f"Could not find stored procedure '{name}'.", 62)

    # --- the provisioning batch

    def redacted(self, text, tokens):
        password = provisioning_values(tokens)[2]
        if self.catalogue.record_passwords or password is None:
            return text
        value, start, end = password
        digest = hashlib.sha256(utf16(value)).hexdigest()
        return text[:start] + f"N'<password sha256={digest}>'" + text[end:]

    def provision(self, tokens):
        db, user, where = provisioning_values(tokens)
        password = where[0] if where else None
        record = {"database": db, "user": user, "encrypted": self.encrypted}
        if password is not None:
            record.update(password_fields(self.catalogue, utf16(password)))
        listed = []
        for kind, value, start, end in tokens:
            if where and start == where[1] and not self.catalogue.record_passwords:
                value = "<password>"
            listed.append([kind, value])
        record["tokens"] = listed
        forced = self.catalogue.provisioning or {}
        try:
            if None in (db, user, password):
                raise SqlError(50000, 16, "The provisioning batch names no database, user or "
                                          "password where the test server looks for them.")
            head = self.use(db)
            if "error" in forced:
                e = forced["error"]
                raise SqlError(int(e.get("number", 50000)), int(e.get("severity", 16)),
                               e["message"])
            if "status" in forced:
                status, message, outcome = str(forced["status"]), forced["message"], "failed"
            else:
                with self.catalogue.lock:
                    login = self.catalogue.sql_login(user)
                    if login is None:
                        login = {"name": user, "default_database": "master"}
                        self.catalogue.logins.append(login)
                        outcome = "created"
                    else:
                        outcome = "updated"
                    login["password"] = password
                    login["denied"] = [d for d in login.get("denied", [])
                                       if d.lower() != self.database.lower()]
                    database = self.catalogue.database(self.database)
                    database.setdefault("owners", [])
                    if user not in database["owners"]:
                        database["owners"].append(user)
                status, message = "0", f"User {user} {outcome}"
        except SqlError as e:
            record.update(outcome="error", error=e.number)
            self.record.write("provisioning", self.conn, **record)
            return self.error(e) + self.done(DONE_ERROR)
        record.update(outcome=outcome, status=status, message=message)
        self.record.write("provisioning", self.conn, **record)
        rowset = Rowset([Column("nStatus"), Column("cStatus")], [[status, message]])
        return b"".join(head) + self.rowset_tokens(rowset) + self.done(DONE_COUNT, 1, 0xC1)

    # --- RPC

    def rpc(self, payload):
        r = Reader(payload)
        self.skip_headers(r)
        out = []
        while not r.done():
            length = r.u16()
            name = PROC_IDS.get(r.u16(), "?") if length == 0xFFFF else r.take(
                length * 2).decode("utf-16-le")
            r.u16()  # option flags
            params = []
            while not r.done() and r.data[r.pos] not in (0x80, 0xFF, 0xFE):
                pname = r.b_varchar()
                status = r.u8()
                kind, value = read_param_value(r)
                params.append({"name": pname, "type": kind, "output": bool(status & 1),
                               "value": value})
            self.record.write("rpc", self.conn, name=name, params=params,
                              encrypted=self.encrypted)
            out.append(self.call(name.lower(), params))
            if not r.done():
                r.u8()  # the separator of the next call
        self.send(b"".join(out))

    def call(self, name, params):
        values = [p["value"] for p in params]
        try:
            if name == "sp_cursoropen":
                return self.cursor_open(params)
            if name == "sp_cursorfetch":
                return self.cursor_fetch(*values[:4])
            if name == "sp_cursorclose":
                self.cursors.pop(values[0] if values else None, None)
                return self.proc_end()
            if name == "sp_cursoroption":
                return self.proc_end()
            if name == "sp_executesql":
                text = values[0] or ""
                return self.run_statements(text, tokenize(text), True) + self.proc_end()
            result = self.procedure(name, [("number", str(v), 0, 0) for v in values
                                           if isinstance(v, int)])
            return (self.rowset_tokens(result) + self.done(DONE_MORE | DONE_COUNT, len(result.rows),
                                                           0xC1, token=TK_DONEINPROC) +
                    self.proc_end())
        except SqlError as e:
            return self.error(e) + self.proc_end(status=DONE_ERROR)

    def proc_end(self, outputs=(), status=0):
        out = struct.pack("<Bi", TK_RETURNSTATUS, 0)
        for ordinal, name, value in outputs:
            out += (struct.pack("<BH", TK_RETURNVALUE, ordinal) + b_varchar(name) + b"\x01" +
                    struct.pack("<I" if self.v72 else "<H", 0) + struct.pack("<H", 0x0001) +
                    b"\x26\x04" + Column("", "int").value(value))
        return out + self.done(status, token=TK_DONEPROC)

    def cursor_open(self, params):
        text = params[1]["value"] if len(params) > 1 else ""
        tokens = tokenize(text)
        parts = statements(tokens)
        result = self.statement(text, parts[0]) if len(parts) == 1 else None
        outputs = [(i, p["name"], p["value"] or 0) for i, p in enumerate(params) if p["output"]]
        if isinstance(result, Rowset):
            handle = self.next_cursor
            self.next_cursor += 1
            self.cursors[handle] = [result, 0]
            outputs = [(i, n, handle if i == 0 else len(result.rows) if i == 4 else v)
                       for i, n, v in outputs]
            return self.rowset_tokens(result, rows=[]) + self.proc_end(outputs)
        # Not a single query: run directly, as SQL Server does, and open no cursor.
        head = b"".join(result) if result is not None else self.run_statements(text, tokens, True)
        outputs = [(i, n, 0 if i == 0 else v) for i, n, v in outputs]
        return head + self.info(16954, "Executing SQL directly; no cursor.") + self.proc_end(
            outputs)

    def cursor_fetch(self, handle, fetch_type=2, row=0, count=1):
        if handle not in self.cursors:
            raise SqlError(16916, 16, "A cursor with the name '' does not exist.")
        rowset, position = self.cursors[handle]
        count = count or 1
        start = {1: 0, 2: position, 4: position - 2 * count, 8: len(rowset.rows) - count,
                 16: (row or 1) - 1, 32: position + (row or 0)}.get(fetch_type or 2, position)
        start = max(0, start)
        rows = rowset.rows[start:start + count]
        self.cursors[handle][1] = start + len(rows)
        return (self.rowset_tokens(rowset, rows) +
                self.done(DONE_MORE | DONE_COUNT, len(rows), 0xC1, token=TK_DONEINPROC) +
                self.proc_end())


def is_provisioning(tokens):
    words = {t[1].lower() for t in tokens if t[0] == "word"}
    return "sp_addrolemember" in words and "@password" in words


def provisioning_values(tokens):
    """(database, user, (password, start, end)) where the batch puts them: USE <identifier>,
    SET @user = N'...', SET @password = N'...'; None for what is missing."""
    db = user = password = None
    for i, t in enumerate(tokens):
        if is_word(t, "use") and i + 1 < len(tokens) and tokens[i + 1][0] in ("ident", "word"):
            db = db if db is not None else tokens[i + 1][1]
        if (is_word(t, "set") and i + 3 < len(tokens) and is_punct(tokens[i + 2], "=")
                and tokens[i + 3][0] in ("nstring", "string")):
            target = tokens[i + 1][1].lower()
            value = tokens[i + 3]
            if target == "@user" and user is None:
                user = value[1]
            elif target == "@password" and password is None:
                password = (value[1], value[2], value[3])
    return db, user, password


def datatype_info(data_type=0, odbc_version=2):
    """sp_datatype_info_100: the rows of a few types, those of one ODBC type when asked (ODBC 2
    numbers the date and time types 9, 10, 11; ODBC 3 91, 92, 93)."""
    names = ["TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX",
             "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE",
             "MONEY", "AUTO_INCREMENT", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE",
             "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION",
             "USERTYPE"]
    kinds = ["nvarchar", "smallint", "int", "nvarchar", "nvarchar", "nvarchar"] + \
        ["smallint"] * 6 + ["nvarchar"] + ["smallint"] * 4 + ["int", "smallint", "smallint"]
    n = None
    types = [
        ["bit", -7, 1, n, n, n, 1, 0, 2, n, 0, n, "bit", 0, 0, -7, n, n, n, 16],
        ["int", 4, 10, n, n, n, 1, 0, 2, 0, 0, 0, "int", 0, 0, 4, n, 10, n, 7],
        ["nvarchar", -9, 4000, "N'", "'", "max length", 1, 0, 3, n, 0, n, "nvarchar", n, n, -9,
         n, n, n, 0],
        ["varchar", 12, 8000, "'", "'", "max length", 1, 0, 3, n, 0, n, "varchar", n, n, 12, n,
         n, n, 2],
        ["datetime", 93, 23, "'", "'", n, 1, 0, 3, n, 0, n, "datetime", 3, 3, 9, 3, n, n, 12],
        ["smalldatetime", 93, 16, "'", "'", n, 1, 0, 3, n, 0, n, "smalldatetime", 0, 0, 9, 3, n,
         n, 22],
        ["datetime2", 93, 27, "'", "'", n, 1, 0, 3, n, 0, n, "datetime2", 0, 7, 9, 3, n, n, 0],
    ]
    if odbc_version < 3:
        types = [[row[0], {91: 9, 92: 10, 93: 11}.get(row[1], row[1])] + row[2:] for row in types]
    rows = [row for row in types if data_type in (0, row[1])]
    return Rowset([Column(a, b) for a, b in zip(names, kinds)], rows)


# ---------------------------------------------------------------------------------------------

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--keytab")
    parser.add_argument("--exit-with-parent", action="store_true")
    parser.add_argument("--certificates", default=os.environ.get("DBWIZARD_TEST_CERTS"))
    args = parser.parse_args()
    parent = os.getppid()

    server = Server((args.host, args.port), Session, bind_and_activate=False)
    server.server_bind()
    port = server.server_address[1]
    server.catalogue = Catalogue(args.catalogue)
    server.tls = None
    if server.catalogue.encryption != "not_supported":
        if not args.certificates:
            raise SystemExit(f"tds_server.py: the catalogue asks for encryption "
                             f"{server.catalogue.encryption!r}, but no certificates folder is "
                             "given (--certificates DIR, or DBWIZARD_TEST_CERTS as "
                             "scripts/test-servers.sh writes it)")
        server.tls = TlsSettings(args.certificates, server.catalogue.certificate,
                                 server.catalogue.encryption == "strict")
    server.record = Record(args.record)
    server.acceptor = None
    if args.keytab:
        keytab = os.path.abspath(args.keytab)
        os.environ.setdefault("KRB5RCACHEDIR", os.path.dirname(keytab))
        register_spns(keytab, port)
        server.acceptor = Acceptor(keytab)
    server.server_activate()
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(f"{port}\n")
        os.replace(args.port_file + ".tmp", args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    if args.exit_with_parent:
        def watch():
            while os.getppid() == parent:
                time.sleep(0.5)
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
