#!/usr/bin/env bash
# Starts (or stops) the database servers the integration and window tests use, in a folder of
# their own, on free loopback ports: MariaDB, PostgreSQL and Firebird, with a test user and
# test databases on each, an ODBC data source (unixODBC, MariaDB driver), a Kerberos realm
# (MIT KDC) with the operator signed in, the domain's directory (slapd, Kerberos binds), the SQL Server stand-in (tests/tools/tds_server.py)
# with a default catalogue, and the certificates (a test CA and server certificates) that
# stand-ins started by tests present when their catalogue asks for TLS; MariaDB and PostgreSQL
# offer TLS with the certificate for localhost. The facts the tests need are written to
# FOLDER/env as shell variables.
#
#   scripts/test-servers.sh start FOLDER
#   scripts/test-servers.sh stop FOLDER
set -euo pipefail

action=${1:?usage: test-servers.sh start|stop FOLDER}
dir=$(realpath "${2:?usage: test-servers.sh start|stop FOLDER}")

user=wizard
root=$(cd "$(dirname "$0")/.." && pwd)
realm=DBWIZARD.TEST
operator=operator
# Test-only credentials for servers that listen on loopback and live for one test run.
password=${DBWIZARD_TEST_PASSWORD:-wizard-Test-1}
pg_bin=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
fb_lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
[[ -d $fb_lib ]] || fb_lib=$(dirname "$(dirname "$(command -v fbguard || echo /usr/sbin/fbguard)")")/lib/firebird/3.0

# A port below the kernel's ephemeral range (so no outgoing connection holds it) that
# nothing listens on now. Another process may still take it first: the starters retry.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# Waits until the port accepts connections (0), or the server process is gone or 30 s have
# passed (1).
wait_for_listener() {
    local port=$1 pid=$2
    for _ in $(seq 1 150); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    kill "$pid" 2>/dev/null || true
    return 1
}

# Runs a command as the owner of the server files when we are root (PostgreSQL refuses to
# run as root).
as_owner() {
    if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start_mariadb() {
    local d=$dir/mariadb port=""
    mkdir -p "$d"
    mariadb-install-db --no-defaults --datadir="$d/data" --user="$(id -un)" \
        --auth-root-authentication-method=socket >"$d/install.log" 2>&1
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        mariadbd --no-defaults --datadir="$d/data" --port="$port" --bind-address=127.0.0.1 \
            --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid" --user="$(id -un)" \
            --skip-name-resolve --innodb-fast-shutdown=2 --log-error="$d/error.log" \
            --ssl-cert="$dir/certs/localhost.pem" --ssl-key="$dir/certs/localhost.key" \
            --performance-schema=ON 2>>"$d/error.log" &
        wait_for_listener "$port" $! && break
        port=""
    done
    [[ -n $port ]] || { tail -n 20 "$d/error.log" >&2; echo "MariaDB did not start" >&2; return 1; }
    mariadb --no-defaults --socket="$d/mysqld.sock" -u root <<SQL
CREATE USER '$user'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'%';
CREATE DATABASE magento;
CREATE DATABASE prestashop;
CREATE TABLE magento.core_config (id INT PRIMARY KEY, path VARCHAR(64), value VARCHAR(255), price DOUBLE);
INSERT INTO magento.core_config VALUES (1, 'web/url', 'http://shop.example', 19.5), (2, 'web/name', NULL, NULL);
SQL
    echo "DBWIZARD_MYSQL_PORT=$port" >>"$dir/env"
    echo "DBWIZARD_MYSQL_SOCKET=$d/mysqld.sock" >>"$dir/env"
}

start_postgresql() {
    local d=$dir/postgresql port=""
    mkdir -p "$d"
    [[ $(id -u) -eq 0 ]] && chown postgres "$d"
    printf '%s\n' "$password" >"$d/pwfile"
    [[ $(id -u) -eq 0 ]] && chown postgres "$d/pwfile"
    as_owner "$pg_bin/initdb" -D "$d/data" -U postgres --pwfile="$d/pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 >"$d/initdb.log" 2>&1
    rm -f "$d/pwfile"
    # TLS offered with the test CA's certificate for localhost: libpq (sslmode prefer) takes it,
    # PGSSLMODE=disable does not. The key must be the server's own and private.
    cp "$dir/certs/localhost.pem" "$d/server.pem"
    install -m 600 "$dir/certs/localhost.key" "$d/server.key"
    [[ $(id -u) -eq 0 ]] && chown postgres "$d/server.pem" "$d/server.key"
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        as_owner "$pg_bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w \
            -o "-p $port -k $d -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$d/server.pem -c ssl_key_file=$d/server.key" \
            start >/dev/null && break
        port=""
    done
    [[ -n $port ]] || { tail -n 20 "$d/server.log" >&2; echo "PostgreSQL did not start" >&2; return 1; }
    as_owner "$pg_bin/psql" -q -h "$d" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE $user LOGIN PASSWORD '$password' CREATEDB;
CREATE DATABASE erp_demo OWNER $user;
CREATE DATABASE erp_archive OWNER $user;
SQL
    as_owner "$pg_bin/psql" -q -h "$d" -p "$port" -U postgres -d erp_demo -v ON_ERROR_STOP=1 <<SQL
CREATE TABLE company (id INT PRIMARY KEY, name VARCHAR(64), turnover DOUBLE PRECISION);
INSERT INTO company VALUES (7, 'Demo d.o.o.', 1234.25), (8, NULL, NULL);
ALTER TABLE company OWNER TO $user;
SQL
    echo "DBWIZARD_PG_PORT=$port" >>"$dir/env"
}

start_firebird() {
    local d=$dir/firebird port=""
    mkdir -p "$d/root" "$d/lock" "$d/data"
    for f in firebird.msg intl plugins lib UDF plugins.conf fbtrace.conf; do
        [[ -e $fb_lib/$f ]] && ln -s "$fb_lib/$f" "$d/root/$f"
    done
    cat >"$d/root/firebird.conf" <<CONF
RemoteServicePort = @PORT@
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $d/security3.fdb
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
ServerMode = Super
CONF
    printf 'security.db = %s/security3.fdb\n' "$d" >"$d/root/databases.conf"
    export FIREBIRD=$d/root FIREBIRD_LOCK=$d/lock FIREBIRD_TMP=$d/lock
    # The security database, made in embedded mode, with SYSDBA in it.
    isql-fb -q >"$d/security.log" 2>&1 <<SQL
CREATE DATABASE '$d/security3.fdb';
QUIT;
SQL
    isql-fb -q -user SYSDBA "$d/security3.fdb" -i /usr/share/firebird/3.0/security.sql >>"$d/security.log" 2>&1
    isql-fb -q -user SYSDBA "$d/security3.fdb" >>"$d/security.log" 2>&1 <<SQL
CREATE USER SYSDBA PASSWORD '$password' USING PLUGIN Srp;
CREATE USER $user PASSWORD '$password' USING PLUGIN Srp;
COMMIT;
GRANT CREATE DATABASE TO USER $user;
COMMIT;
QUIT;
SQL
    cp "$d/root/firebird.conf" "$d/firebird.conf.in"
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        sed "s/@PORT@/$port/" "$d/firebird.conf.in" >"$d/root/firebird.conf"
        firebird >>"$d/server.log" 2>&1 &
        echo $! >"$d/firebird.pid"
        wait_for_listener "$port" $! && break
        port=""
    done
    [[ -n $port ]] || { tail -n 20 "$d/server.log" >&2; echo "Firebird did not start" >&2; return 1; }
    isql-fb -q >>"$d/security.log" 2>&1 <<SQL
CREATE DATABASE '127.0.0.1/$port:$d/data/vasco.fdb' USER '$user' PASSWORD '$password';
CREATE TABLE firma (id INTEGER NOT NULL PRIMARY KEY, naziv VARCHAR(64));
INSERT INTO firma VALUES (1, 'Vasco d.o.o.');
COMMIT;
QUIT;
SQL
    [[ -f $d/data/vasco.fdb ]] || { cat "$d/security.log" >&2; return 1; }
    unset FIREBIRD FIREBIRD_LOCK FIREBIRD_TMP
    echo "DBWIZARD_FB_PORT=$port" >>"$dir/env"
    echo "DBWIZARD_FB_DATABASE=$d/data/vasco.fdb" >>"$dir/env"
}

register_odbc() {
    # A user data source file of our own; unixODBC reads it through ODBCINI.
    cat >"$dir/odbc.ini" <<INI
[dbwizard_mariadb]
Driver = MariaDB Unicode
Server = 127.0.0.1
Port = $(sed -n 's/^DBWIZARD_MYSQL_PORT=//p' "$dir/env")
Database = magento
INI
    echo "ODBCINI=$dir/odbc.ini" >>"$dir/env"
    echo "DBWIZARD_ODBC_DSN=dbwizard_mariadb" >>"$dir/env"
}

# A Kerberos realm of its own: configuration, database, keytabs and the operator's credentials
# cache all in the folder, the KDC on a loopback port, no DNS, never the system's krb5.conf.
start_kerberos() {
    local d=$dir/kerberos port=""
    mkdir -p "$d"
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        cat >"$d/krb5.conf" <<CONF
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
[realms]
    $realm = {
        kdc = 127.0.0.1:$port
    }
[domain_realm]
    localhost = $realm
    127.0.0.1 = $realm
CONF
        cat >"$d/kdc.conf" <<CONF
[kdcdefaults]
    kdc_listen = 127.0.0.1:$port
    kdc_tcp_listen = 127.0.0.1:$port
[realms]
    $realm = {
        database_name = $d/principal
        key_stash_file = $d/stash
        acl_file = $d/kadm5.acl
        max_life = 1d
    }
[logging]
    kdc = FILE:$d/kdc.log
CONF
        export KRB5_CONFIG=$d/krb5.conf KRB5_KDC_PROFILE=$d/kdc.conf
        if [[ ! -f $d/principal ]]; then
            : >"$d/kadm5.acl"
            # The master password: random, typed in on standard input, kept only in the stash.
            local master
            master=$(head -c 24 /dev/urandom | base64)
            printf '%s\n%s\n' "$master" "$master" |
                kdb5_util create -s -r "$realm" >"$d/create.log" 2>&1
            unset master
            # The operator has a random key: its keytab gets the ticket, no password exists.
            kadmin.local -q "addprinc -randkey $operator" >>"$d/create.log" 2>&1
            kadmin.local -q "ktadd -k $d/operator.keytab $operator" >>"$d/create.log" 2>&1
        fi
        krb5kdc -n >>"$d/kdc.log" 2>&1 &
        echo $! >"$d/kdc.pid"
        wait_for_listener "$port" $! && break
        port=""
    done
    [[ -n $port ]] || { cat "$d/create.log" "$d/kdc.log" >&2; echo "The KDC did not start" >&2; return 1; }
    KRB5CCNAME=FILE:$d/ccache kinit -k -t "$d/operator.keytab" "$operator" ||
        { cat "$d/kdc.log" >&2; return 1; }
    {
        echo "KRB5_CONFIG=$d/krb5.conf"
        echo "KRB5_KDC_PROFILE=$d/kdc.conf"
        echo "KRB5CCNAME=FILE:$d/ccache"
        echo "DBWIZARD_KRB5_REALM=$realm"
        echo "DBWIZARD_KRB5_OPERATOR=$operator@$realm"
    } >>"$dir/env"
}

# The domain's directory: OpenLDAP's slapd on a loopback port holding tests/data/directory
# (computers and users with service principal names), with the realm as its SASL GSSAPI
# authority (principal ldap/localhost, so clients name it ldap://localhost:PORT). Only the
# operator's Kerberos sign-in may read it, and not every object. A second slapd holds a key the
# KDC never issued for ldap/localhost, so it refuses every Kerberos bind.
start_ldap() {
    local d=$dir/ldap port="" name keytab
    mkdir -p "$d"
    {
        kadmin.local -q "addprinc -randkey ldap/localhost"
        kadmin.local -q "ktadd -k $d/ldap.keytab ldap/localhost"
        # The refusing server's key: of a random password that nobody keeps.
        printf 'addent -password -p ldap/localhost@%s -k %s -e aes256-cts-hmac-sha1-96\n%s\nwkt %s\nquit\n' \
            "$realm" "$(klist -k "$d/ldap.keytab" | awk 'NR==4 {print $1}')" \
            "$(head -c 24 /dev/urandom | base64)" "$d/refusing.keytab" | ktutil
    } >>"$d/create.log" 2>&1
    for name in directory refusing; do
        keytab=$d/ldap.keytab
        [[ $name == refusing ]] && keytab=$d/refusing.keytab
        mkdir -p "$d/$name/data"
        cat >"$d/$name/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include $root/tests/data/directory/directory.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $d/$name/slapd.pid
argsfile $d/$name/slapd.args
sasl-realm $realm
sasl-host localhost
disallow bind_anon
access to dn.base="" by * read
access to dn.base="cn=Subschema" by * read
access to dn.subtree="cn=SECRET01,ou=Computers,dc=dbwizard,dc=test" by * none
access to * by dn.regex="^uid=$operator(,cn=[^,]+)?,cn=gssapi,cn=auth\$" read by * none
database mdb
suffix "dc=dbwizard,dc=test"
rootdn "cn=admin,dc=dbwizard,dc=test"
directory $d/$name/data
maxsize 16777216
# As a Windows domain controller: a search without pages gets at most 500 objects, one in pages
# gets them all.
limits * size.soft=500 size.hard=500 size.prtotal=unlimited
CONF
        slapadd -q -f "$d/$name/slapd.conf" -l "$root/tests/data/directory/objects.ldif" >>"$d/create.log" 2>&1
        # More servers than slapd answers to one search without pages (its size limit, 500).
        for i in $(seq 1 600); do
            printf 'dn: cn=FARM%03d,ou=Computers,dc=dbwizard,dc=test\nobjectClass: computer\ncn: FARM%03d\nservicePrincipalName: MSSQLSvc/farm%03d.dbwizard.test:1433\n\n' \
                "$i" "$i" "$i"
        done >"$d/farm.ldif"
        slapadd -q -f "$d/$name/slapd.conf" -l "$d/farm.ldif" >>"$d/create.log" 2>&1
        port=""
        for _ in 1 2 3 4 5; do
            port=$(free_port)
            KRB5_KTNAME=FILE:$keytab slapd -f "$d/$name/slapd.conf" -h "ldap://127.0.0.1:$port/" \
                -d 256 >>"$d/$name/slapd.log" 2>&1 &
            echo $! >"$d/$name/server.pid"
            wait_for_listener "$port" $! && break
            port=""
        done
        [[ -n $port ]] || { cat "$d/create.log" "$d/$name/slapd.log" >&2; echo "slapd did not start" >&2; return 1; }
        if [[ $name == directory ]]; then
            echo "DBWIZARD_LDAP_URL=ldap://localhost:$port" >>"$dir/env"
        else
            echo "DBWIZARD_LDAP_REFUSING_URL=ldap://localhost:$port" >>"$dir/env"
        fi
    done
}

# The certificates a stand-in can present (tests/tools/make_test_certificates.py): new keys for
# every run, kept in the folder.
make_certificates() {
    /usr/bin/python3 "$root/tests/tools/make_test_certificates.py" "$dir/certs"
    echo "DBWIZARD_TEST_CERTS=$dir/certs" >>"$dir/env"
}

# The SQL Server stand-in with a default catalogue: the test user (SQL login), the operator
# (Windows login), a Pantheon database and one without Pantheon's tables. Tests that need
# their own catalogue start their own instance (tests/TdsServer.h).
start_tds() {
    local d=$dir/tds pid
    mkdir -p "$d"
    # The password goes in on standard input (never on a command line or in an environment).
    printf '%s\n' "$password" | /usr/bin/python3 -c '
import json, sys
user, operator, path = sys.argv[1:]
json.dump({
    "logins": [
        {"name": user, "password": sys.stdin.readline().rstrip("\n"), "denied": ["model"]},
        {"name": "DBWIZARD\\operator", "windows": operator},
    ],
    "databases": [
        {"name": "master"}, {"name": "model"}, {"name": "msdb"}, {"name": "tempdb"},
        {"name": "PANTHEON_DEMO",
         "pantheon": {"company": "Demo d.o.o.", "last_login": "2024-03-01 10:15:00"}},
        {"name": "erp_other"},
    ],
}, open(path, "w"), indent=1)
' "$user" "$operator@$realm" "$d/catalogue.json"
    /usr/bin/python3 "$root/tests/tools/tds_server.py" --catalogue "$d/catalogue.json" \
        --record "$d/record.jsonl" --port-file "$d/port" --keytab "$d/keytab" >>"$d/server.log" 2>&1 &
    pid=$!
    echo "$pid" >"$d/server.pid"
    for _ in $(seq 1 150); do
        [[ -s $d/port ]] && break
        alive "$pid" || break
        sleep 0.2
    done
    [[ -s $d/port ]] || { cat "$d/server.log" >&2; echo "The SQL Server stand-in did not start" >&2; return 1; }
    {
        echo "DBWIZARD_TDS_PYTHON=/usr/bin/python3"
        echo "DBWIZARD_TDS_SERVER=$root/tests/tools/tds_server.py"
        echo "DBWIZARD_TDS_HOST=127.0.0.1"
        echo "DBWIZARD_TDS_PORT=$(cat "$d/port")"
        echo "DBWIZARD_TDS_RECORD=$d/record.jsonl"
    } >>"$dir/env"
}

# Whether a process runs (an exited one that nobody has reaped yet counts as gone).
alive() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [[ -n $stat && ${stat:0:1} != Z && ${stat:0:1} != X ]]
}

# Ends one server by the process id it recorded: the polite signal first, SIGKILL when it has
# not gone within about a second (Firebird at times ignores SIGTERM). Waits until the process
# is gone; a pid file that names no live process is left alone.
stop_pid() {
    local pid=$1 signal=$2 i
    [[ $pid =~ ^[0-9]+$ ]] && alive "$pid" || return 0
    kill "-$signal" "$pid" 2>/dev/null || return 0
    for i in $(seq 1 50); do
        alive "$pid" || return 0
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || return 0
    for i in $(seq 1 100); do
        alive "$pid" || return 0
        sleep 0.02
    done
}

pid_from() { if [[ -f $1 ]]; then head -n 1 "$1"; fi; }

stop_all() {
    # All are asked to stop at once (their data is thrown away with the folder, so
    # PostgreSQL gets the immediate shutdown, SIGQUIT, and MariaDB skips its flush), then
    # waited for one by one.
    local pids=() signals=() i
    pids+=("$(pid_from "$dir/mariadb/mysqld.pid")") && signals+=(TERM)
    pids+=("$(pid_from "$dir/postgresql/data/postmaster.pid")") && signals+=(QUIT)
    pids+=("$(pid_from "$dir/firebird/firebird.pid")") && signals+=(TERM)
    pids+=("$(pid_from "$dir/kerberos/kdc.pid")") && signals+=(TERM)
    pids+=("$(pid_from "$dir/tds/server.pid")") && signals+=(TERM)
    pids+=("$(pid_from "$dir/ldap/directory/server.pid")") && signals+=(TERM)
    pids+=("$(pid_from "$dir/ldap/refusing/server.pid")") && signals+=(TERM)
    for i in "${!pids[@]}"; do
        stop_pid "${pids[$i]}" "${signals[$i]}" &
    done
    wait
}

case $action in
start)
    mkdir -p "$dir"
    chmod 755 "$dir"
    : >"$dir/env"
    echo "DBWIZARD_TEST_USER=$user" >>"$dir/env"
    echo "DBWIZARD_TEST_PASSWORD=$password" >>"$dir/env"
    trap 'stop_all' ERR
    make_certificates
    start_mariadb
    start_postgresql
    start_firebird
    register_odbc
    start_kerberos
    start_ldap
    start_tds
    echo "Test servers are up:"
    sed 's/^DBWIZARD_TEST_PASSWORD=.*/DBWIZARD_TEST_PASSWORD=(set)/; s/^/  /' "$dir/env"
    ;;
stop) stop_all ;;
*) echo "usage: test-servers.sh start|stop FOLDER" >&2; exit 2 ;;
esac
