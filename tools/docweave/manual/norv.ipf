.*****************************************************************************
.* tools/docweave/manual/norv.ipf -- the Norv manual, in IPF.
.*
.* Converted to HTML by docweave, which reads it on standard input, writes the
.* document on standard output and the table of contents on standard error.
.* The build makes build/doc/norv.html of it with docweave --html-document.
.* Headings carry id= anchors; links name them with refid=. Only the tags
.* docweave knows are used; a colon that would start a tag is written &colon.
.* and no text line starts with a period.
.*****************************************************************************
:userdoc.
:docprof toc=123.
:title.Norv 1.0.16 Manual
.*
:h1 id=intro.Introduction
:p.Norv is a small client/server SQL database. Its centre is the database
server :hp2.norvd:ehp2., one process that listens on a TCP port, serves up to
24 client connections at once (NORV_MAX_CONNECTIONS allows more) and answers
each client's commands in order. The statements of different clients run side
by side on the server's worker threads; one waits for another only when both
touch one table and one of them writes it.
:p.The distribution holds these programs:
:ul.
:li.:hp4.norvd:ehp4., the database server (see
:link reftype=hd refid=server.Running the server:elink.);
:li.:hp4.norvadmin:ehp4., the administration tool (see
:link reftype=hd
refid=admin.Administering databases:elink.);
:li.:hp4.norvsql:ehp4., :hp4.norvdump:ehp4. and :hp4.norvcheck:ehp4., the SQL
terminal, the dump tool and the consistency checker (see
:link reftype=hd refid=usertools.Tools for users:elink.);
:li.the client library, with which programs connect, run statements and walk
their results (see :link reftype=hd refid=library.The client library:elink.);
:li.:hp4.relstamp:ehp4. and :hp4.docweave:ehp4., the tools of the distribution
(see :link reftype=hd refid=tools.Distribution tools:elink.).
:eul.
:p.Every database is a directory below the installation root, and every table
is a small set of flat files in it. The SQL dialect is small and fixed; it is
described in :link reftype=hd refid=sql.The SQL dialect:elink., and the
places where it differs from what SQL users expect are collected in
:link reftype=hd refid=surprises.Surprises for SQL users:elink..
:p.:hp2.The protocol carries no secret.:ehp2. Rights to databases are tied to
the user name that a client sends when it connects, and any program can send
any name. Keep the server on a trusted network, or bound to 127.0.0.1, and
limit access by host with the
:link reftype=hd refid=acl.access rules:elink..
.*
:h1 id=install.Installing
:p.Norv is built with CMake and a C++17 compiler. It needs nothing beyond the
C++ standard library and POSIX; the SQL terminal uses libedit for line editing
when the build finds it. The tests need GoogleTest.
:h2 id=build.Building from source
:xmp.
apt-get install cmake make g++ pkg-config libedit-dev libgtest-dev libgmock-dev
apt-get install clang clang-tidy clang-format libclang-rt-14-dev sqlite3
apt-get install libsqlite3-dev postgresql dpkg-dev lintian chromium
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j4
ctest --test-dir build -j4
:exmp.
:p.The first line is all a build needs; the others serve the tests (clang-tidy
and clang-format check the sources, sqlite3 and PostgreSQL are compared with,
dpkg-dev and lintian check the packages, Chromium loads this manual).
:p.The programs land in :hp4.build/bin:ehp4., the client library in
:hp4.build:ehp4. below :hp4.client:ehp4., and this manual in
:hp4.build/doc/norv.html:ehp4.. The script :hp4.scripts/start-server:ehp4.
does all of that in one step and then starts a server for trying things out
(see :link reftype=hd refid=quickstart.A first server:elink.).
:h2 id=installtree.Installing a build
:p.An installation copies the programs, the client library with its header,
pkg-config file and CMake package, the manual, the man pages and an empty
database tree below one prefix:
:xmp.
cmake --install build --prefix /opt/norv
cmake --install build --prefix /opt/norv --component norv_client
:exmp.
:p.The second form installs only the client library and its development
files. The installed programs find the installed library through a run path
relative to their own place (the multiarch library directory, such as
:hp4.lib/x86_64-linux-gnu:ehp4., beside their :hp4.bin:ehp4.), so they run from any prefix without LD_LIBRARY_PATH, and an
installed tree may be moved as a whole.
:p.An installed :hp4.norvd:ehp4. finds its database tree in NORV_HOME, or when
that holds none, next to its executable or one directory above it, so the
installed :hp4./opt/norv/norvdb:ehp4. serves for the installation above and
:hp4./opt/norv/bin/norvd:ehp4. starts as it is. When it finds no tree it says
so and names the three places it looked on the next line.
:table cols='22 50'.
:row.
:c.bin/
:c.norvd, norvadmin, norvsql, norvdump, norvcheck, relstamp, docweave
:row.
:c.include/norv.h
:c.the client library's header
:row.
:c.lib/ARCH/libnorv.so, libnorv.a
:c.the client library, shared and static (ARCH is the multiarch name)
:row.
:c.lib/ARCH/pkgconfig/norv.pc
:c.for pkg-config
:row.
:c.lib/ARCH/cmake/Norv/
:c.for find_package(Norv)
:row.
:c.share/man/
:c.a man page for each program and norv(3) for the library
:row.
:c.norvdb/, tmp/
:c.the empty database tree
:row.
:c.share/doc/norv/norv.html
:c.this manual
:row.
:c.share/doc/norv/examples/
:c.the example systemd unit and its environment file
:etable.
:h2 id=package.The Debian package
:p.The build makes the Debian packages, which lintian accepts:
:xmp.
cmake --build build --target deb
apt-get install ./build/debs/norv_1.0.16_amd64.deb
:exmp.
:p.:hp4.norv:ehp4. holds the stripped programs in :hp4./usr/bin:ehp4. with
their man pages, this manual in :hp4./usr/share/doc/norv:ehp4., a systemd unit
:hp4.norvd.service:ehp4. and its environment file
:hp4./etc/default/norvd:ehp4.. :hp4.libnorv1:ehp4. holds the shared client
library in the multiarch directory, :hp4.libnorv-dev:ehp4. its header, static
library, pkg-config file, CMake package and man page, and
:hp4.norv-dbgsym:ehp4. and :hp4.libnorv1-dbgsym:ehp4. the debug symbols.
Installing norv creates the system user :hp4.norv:ehp4. and the empty
database tree in :hp4./var/lib/norv:ehp4.; removing it stops the service. The
service is not started until the administrator enables it:
:xmp.
systemctl enable --now norvd
systemctl status norvd
journalctl -u norvd
:exmp.
:p.The unit runs :hp4.norvd:ehp4. as the user :hp4.norv:ehp4. with
NORV_HOME=/var/lib/norv, confined: without privileges or devices, with the
system read-only apart from that directory, and with only the address
families and system calls the server uses.
The environment file binds the server to 127.0.0.1; edit it to change the
address, the port or the debug levels, and restart the service. Access rules
go in :hp4./var/lib/norv/norv.acl:ehp4.; :hp4.systemctl reload norvd:ehp4.
reloads them. How an administrator runs commands against this server is
described in :link reftype=hd refid=adminservice.Administering the service:elink..
.*
:h1 id=server.Running the server
:p.The server takes no arguments. It is configured by environment variables and
by the contents of its installation root.
:h2 id=quickstart.A first server
:p.From a checkout, one command builds everything that an installation needs,
makes the installation root :hp4.home:ehp4. inside the checkout with a sample
database, and runs the server in the foreground:
:xmp.
scripts/start-server
build/bin/norvsql sample
build/bin/norvadmin shutdown
:exmp.
:p.The first run creates the database :hp4.sample:ehp4. with a table
:hp4.people:ehp4.. The script's server listens on 127.0.0.1 only, because the
sample database has no access rules; NORV_BIND_ADDRESS picks another address
and NORV_TCP_PORT another port. Ctrl-C in the server's terminal ends it too.
:h2 id=layout.The installation root
:p.The installation root holds:
:ul.
:li.:hp2.norvdb:ehp2., with one directory per database;
:li.:hp2.tmp:ehp2., for temporary tables and the PID file :hp2.norvd.pid:ehp2.;
:li.:hp2.norv.acl:ehp2., the access rules (see
:link reftype=hd refid=acl.Access rules:elink.).
:eul.
:p.When :hp2.norvdb:ehp2. is not found in the root, the server looks beside its
own executable, and then in the directory above it.
:lines align=left.
  <root>/
    norvdb/
      sales/        one database
        items.def   table definition
        items.dat   rows
        items.key   primary keys
        items.stk   freed rows
    tmp/
    norv.acl
:elines.
:p.Every file is a plain sequence of fixed-size records. A definition file
holds one 64-byte record per field. A data file holds one record per row: a
status byte, then per field a presence byte and the value. A key file holds a
copy of the primary key of every row, and the stack file the numbers of rows
that deletes have freed, which later inserts reuse. Integers and reals are
stored least significant byte first, so a database directory moves between
machines as it is.
:note.The server creates neither :hp2.norvdb:ehp2. nor :hp2.tmp:ehp2.; make
both before the first start.
:h2 id=startstop.Starting and stopping
:p.The server prints a banner naming its version, reads the access rules,
writes its process id into :hp4.tmp/norvd.pid:ehp4. and waits for clients.
It refuses to start, with exit status 1, when its port is taken or the
address cannot be bound; a second server on the same port leaves the first
one's PID file alone.
:p.Three things end it in order: the administrator's :hp4.norvadmin
shutdown:ehp4., an interrupt (Ctrl-C) and a termination signal. It then stops
listening at once, gives the replies already made the shorter of
NORV_IO_TIMEOUT and 5 seconds to leave, closes its clients, prints
:hp9.Norv Daemon Shutdown Complete.:ehp9. and removes the PID file. A client that stops in the middle of a packet, or does not send its
user name, is dropped after NORV_IO_TIMEOUT; one that waits silently between
commands is kept, unless NORV_IDLE_TIMEOUT is set. Past the connection limit a
client is refused with :hp9.Too many connections:ehp9., except one from the
server's own host whose socket belongs to the server's account or to root, so
that the administrator can always get in. A statement that runs too long or writes too much is stopped by the
:link reftype=hd refid=budgets.statement budgets:elink., and the server goes on
serving everyone else.
:h2 id=env.Environment variables
:table cols='24 50' frame=box.
:row.
:c.NORV_HOME
:c.the installation root; /public/Norv when unset. When it holds no norvdb,
the server looks next to its executable and one directory above it.
:row.
:c.NORV_TCP_PORT
:c.the TCP port; 4333 when unset, or the port of the services entry norv/tcp.
Read by the server, the client library and every tool.
:row.
:c.NORV_BIND_ADDRESS
:c.the IPv4 address the server listens on, for example 127.0.0.1. When unset
or empty: every interface if the installation root holds a rule file, else
127.0.0.1 only (protected mode, below).
:row.
:c.NORV_REQUIRE_PASSWORD
:c.1 makes every user prove a password: a name not listed in norv.users is
refused. When unset only listed users prove one.
:row.
:c.NORV_TLS_PORT
:c.with NORV_TLS_CERT and NORV_TLS_KEY: a second port, where every connection
speaks TLS 1.2 or later from its first byte, with the same protocol inside.
A port that cannot be bound stops start-up with a line.
:row.
:c.NORV_TLS_CERT
:c.the PEM file of the server's certificate chain for the TLS port.
:row.
:c.NORV_TLS_KEY
:c.the PEM file of the certificate's private key.
:row.
:c.NORV_IO_TIMEOUT
:c.seconds a client may take to complete a packet, to send its user name
after the greeting, or to take a reply; 30 when unset. A client past it is
dropped; everyone else goes on being served.
:row.
:c.NORV_IDLE_TIMEOUT
:c.seconds a connected client may send nothing before it is dropped; 0 when
unset, which keeps it for ever.
:row.
:c.NORV_MAX_CONNECTIONS
:c.the most client connections served at once; 24 when unset. A larger value
is held to what the descriptor limit leaves beside the server's own files.
:row.
:c.NORV_STATEMENT_TIMEOUT
:c.seconds one statement may run (fractions allowed); 30 when unset.
:row.
:c.NORV_WORKERS
:c.threads that run statements; when unset, the number of processors and at
least 32. 1 runs every statement on the thread that serves the connections,
one at a time, as do the servers started with debug output.
:row.
:c.NORV_SYNC
:c.full when unset: a statement's success line goes out only once its changes
are on stable storage, directory entries included after CREATE and DROP. off:
no syncs; statements stay all or nothing against errors and crashes of the
server, but a power cut may lose statements already reported done (never half
of one). Any other value stops the server at start-up with a line naming it.
:row.
:c.NORV_TMP_LIMIT
:c.bytes of temporary files one statement may write (temporary tables, sort
runs, spills), as a number or with K, M or G; when unset, half the free space
of tmp when the statement starts.
:row.
:c.NORV_OUTPUT_LIMIT
:c.bytes of reply output that may wait to be sent, for all clients
together; 1 GB when unset. Past it the connections with the most output
waiting are dropped.
:row.
:c.NORV_KEY_INDEX_LIMIT
:c.bytes the in-memory primary-key indexes of all tables may take together;
256 MB when unset. Past it the least recently used index is dropped once it
has gone unused for a while; a table whose index does not fit, or could not be
built within the statement's time, has its key file searched instead.
:row.
:c.NORV_DEBUG
:c.debug levels, a list of level names separated by colons (see
:link reftype=hd refid=debug.Debug output:elink.). The older name
TALBREN_DEBUG is read when NORV_DEBUG is unset.
:row.
:c.USER
:c.for the server: the administrator's user name (Norv when unset). For a
client: the user name it sends when it connects.
:row.
:c.NORV_HOST
:c.the server host that norvadmin and norvsql talk to when -h is not given.
:etable.
:h2 id=budgets.Statement budgets
:p.One statement cannot hold or fill the server. Two budgets bound each
statement:
:ul.
:li.NORV_STATEMENT_TIMEOUT bounds its running time. Every scan, join, sort and
pattern match looks at the clock as it goes.
:li.NORV_TMP_LIMIT bounds the bytes it writes into :hp4.tmp:ehp4.. A join of
many tables, for example, is stopped before it fills the disk.
:eul.
:p.A statement past either budget fails with an error line that names the
variable, its temporary files are removed, and the next waiting client is
answered right after it. Raise the variable for the server when statements
legitimately need more.
:xmp.
ERROR: Statement ran past its time limit (NORV_STATEMENT_TIMEOUT)
ERROR: Statement exceeded its temporary space (NORV_TMP_LIMIT)
ERROR: Statement exceeded half the free space of tmp/ (NORV_TMP_LIMIT)
:exmp.
:p.NORV_OUTPUT_LIMIT bounds the reply output that waits to be sent, for all
clients together, so that clients which do not read their replies cannot
exhaust the server's memory: past it, the connection with the most output
waiting is dropped, largest first, until the rest fits. A LIKE comparison has a work
budget of its own: a pattern that would take too long to decide fails as a bad
pattern does (see :link reftype=hd refid=like.LIKE patterns:elink.).
:p.When a write fails because the disk is full or a file-size limit is
reached, the statement is answered with an error, the table's files are cut
back to whole records and stay aligned, and the server goes on.
:h2 id=debug.Debug output
:p.NORV_DEBUG switches on debug lines, printed on standard output as
:hp4.[norvd] ...:ehp4.. At start the server prints a banner naming the
variable it read and one line per level found:
:xmp.
NORV_DEBUG=general:error build/bin/norvd
:exmp.
:table cols='12 50'.
:row.
:c.cache
:c.searches, hits, loads and removals of the table-definition cache
:row.
:c.query
:c.the text of each statement received
:row.
:c.key
:c.primary-key lookups
:row.
:c.error
:c.error texts as they are produced
:row.
:c.general
:c.connections, commands, the port and host information
:row.
:c.trace
:c.entry and exit of the server's functions, indented by depth
:row.
:c.malloc
:c.allocations and releases, double releases and the leak report at shutdown
:row.
:c.mmap
:c.the leak report of mapped blocks at shutdown
:row.
:c.access
:c.reads and writes of data records and free slots
:etable.
:p.The name :hp4.proctitle:ehp4. is accepted and does nothing; unknown names
are ignored. The client library has levels of its own (norv_query, norv_api,
norv_malloc), printed as :hp4.[libnorv] ...:ehp4. and read from the same
variables.
:h2 id=acl.Access rules
:p.The file :hp2.norv.acl:ehp2. grants read and write rights per database, user
and host. An entry starts with a :hp1.database:ehp1. line and ends at an empty
line; lines starting with # are comments.
:xmp.
# every user but guest may read sales; only clerk may write it
database=sales
read=-guest,*
write=clerk
host=*
access=local,remote
:exmp.
:p.The lines of an entry:
:table cols='12 50' frame=box.
:row.
:c.database
:c.the database name pattern the entry is for; it starts the entry and must
follow an empty line or the start of the file. Blanks may stand around its
equals sign. The pattern is *, * followed by a suffix, or a plain name of at
most 19 characters without quotes, commas, equals signs or *; any other
pattern, or a word after it, makes the line faulty.
:row.
:c.read
:c.user patterns that may read (SELECT)
:row.
:c.write
:c.user patterns that may write (CREATE TABLE, DROP TABLE, INSERT, DELETE;
UPDATE needs read and write)
:row.
:c.host
:c.host patterns remote connections may come from
:row.
:c.access
:c.local, remote or both: which kinds of connection are admitted at all
:row.
:c.option
:c.words that are kept and not used
:etable.
:p.The other keywords are followed by their values, separated by commas or
blanks; write them as :hp4.read=a,b:ehp4. without blanks around the equals sign (with blanks,
the equals sign itself becomes a pattern). Several lines with the same
keyword add to one list. A value starting with - denies: the rest of it is the
pattern. Keywords are case-sensitive.
:p.Patterns are compared without regard to case: * alone matches everything,
and a pattern that starts with * matches every name that ends with the rest.
The first pattern that matches decides.
:p.How a connection's rights to a database are found:
:ol.
:li.The first entry, in file order, whose database pattern matches the
database applies. A database that no entry names is open to everyone for
reading and writing, so an entry for the pattern * at the end of the file
sets the rule for all others.
:li.A connection from the server's own host is local, any other remote. The
entry's access words must admit the kind; a remote connection's host must also
be admitted by the first host pattern that matches it. An entry without an
access line admits nobody.
:li.An entry whose access words include tls admits only connections that
came in on the TLS port; a plain connection gets "Access to database denied".
:li.The user may read when the first read pattern that matches the user name
allows, and write when the first write pattern that matches allows.
:eol.
:p.The file is read at start-up and again on :hp4.norvadmin reload:ehp4.. The
rules fail closed:
:ul.
:li.A reload whose file is faulty or cannot be read answers with the error
line, naming the faulty line, and leaves the rules in force untouched.
:li.A faulty file at start-up keeps the complete entries before the faulty
line, drops the entry that holds it, and refuses every database that none of
the kept entries names, until a reload succeeds.
:li.A file that exists at start-up but cannot be read refuses every database
until a reload succeeds.
:li.Only a file that does not exist at start-up opens every database to
everyone; the server says so when it starts.
:eul.
:xmp.
Bad entry header location at line 12
Missing database name at line 3
Unknown ACL command "reed" at line 7
:exmp.
:p.Administrative commands (create and drop a database, reload the rules, shut
down) are accepted only from the server's own host, under the
administrator's user name (the server's USER, Norv when unset), and from a
socket owned by the server's own account or by root.
:h2 id=protected.Protected mode
:p.When the installation root holds no rule file and NORV_BIND_ADDRESS is not
set, the server listens on 127.0.0.1 only, decided at start-up, and says so:
:xmp.
Protected mode: no ACL file, listening on 127.0.0.1 only (set NORV_BIND_ADDRESS to listen elsewhere)
:exmp.
:p.This departs from the earlier default of every interface: a server nobody
has configured is not open to the network. A rule file, or an address set in
NORV_BIND_ADDRESS, leaves everything as it was.
:h2 id=passwords.Passwords
:p.Without passwords the server believes the user name a client sends. A user
listed in :hp2.norv.users:ehp2., beside norv.acl in the installation root,
must prove a password with SCRAM-SHA-256: the password never crosses the wire,
and the file holds for each user only a salted verifier (salt, iteration count,
StoredKey and ServerKey), never the password or anything a client could replay:
:xmp.
alice SCRAM-SHA-256 4096 <salt> <StoredKey> <ServerKey>
:exmp.
:ul.
:li.:hp4.norvadmin password alice:ehp4. asks for the new password twice
without echo, or reads one line from standard input when that is not a
terminal, and replaces alice's line in $NORV_HOME/norv.users (or adds it)
atomically, keeping mode 0600 and the file's owner. It needs no server;
:hp4.norvadmin reload:ehp4. or a restart puts the file in force.
:li.A name is listed when it equals a listed name ignoring case. Names not
listed are served as before, unless NORV_REQUIRE_PASSWORD is 1.
:li.A listed user whose client cannot prove a password is refused with
"Password required"; a wrong password is refused with "Password authentication
failed". From the third failure in a row for one host and user, the next proof
waits 250 ms, doubling up to 8 seconds; the wait holds no connection slot and
delays no other client. A success, or ten minutes without a failure, ends it.
:li.Lines without words and lines starting with # are skipped. The file fails
closed like the rule file: at start-up a faulty line or a file that cannot be
read keeps the users read before it and refuses every name not listed until a
reload reads the whole file; a reload that cannot read it answers the line
below and keeps the users in force. The rule file's error line wins when both
files fail.
:eul.
:xmp.
Bad user entry at line 4
Warning - Couldn't open user file
:exmp.
:p.The client library takes the password from norvConnectWith, else from
NORV_PASSWORD, else from the first matching line
:hp4.host:port:user:password:ehp4. of ~/.norvpass (* matches anything, a
backslash makes the next character part of a field), which is read only when
its mode is 0600 or stricter. norvsql -W and norvadmin -W ask for it.
:h2 id=tls.TLS
:p.With NORV_TLS_PORT, NORV_TLS_CERT and NORV_TLS_KEY set, the server also
listens on that port (on the same address as the plain one). Every connection
there is TLS 1.2 or later from its first byte and then speaks the same
protocol; it counts against the same connection limit, and a client that does
not finish the TLS handshake within NORV_IO_TIMEOUT is dropped. The client
library connects with TLS when NORV_TLS is :hp4.require:ehp4. (encrypted, the
certificate not checked) or :hp4.verify-full:ehp4. (the chain must lead to a
certificate of NORV_TLS_CA, the system's store when unset, and the certificate
must name the host connected to); without a port from the program it then
connects to NORV_TLS_PORT. norvsql and norvadmin follow the same variables.
.*
:h1 id=sql.The SQL dialect
:p.Every statement is one packet. The server knows these statements:
:ol.
:li.CREATE TABLE and DROP TABLE;
:li.INSERT;
:li.SELECT, with DISTINCT, joins, WHERE, ORDER BY and LIMIT;
:li.UPDATE and DELETE.
:eol.
:p.There is nothing else: no expressions, no functions, no aggregates, no
subqueries, no indexes beyond one primary key, no views and no transactions.
:h2 id=lexical.Statements, names and literals
:p.Keywords may be written in any case; they are reserved and cannot name a
table or field. Names begin with a letter and go on with letters, digits and
underscores; they keep the case they were written in and are at most 19
characters long. A # starts a comment that runs to the end of the line.
:p.A statement sent to the server ends where its text ends: a trailing ;
is a syntax error there (norvsql drops it for you). A syntax error is
answered with the token where the parser stopped:
:xmp.
select a from t;
-1:parse error near ";"
:exmp.
:table cols='20 50' frame=box.
:row.
:c.12, -7
:c.INT literals
:row.
:c.12.5, .5, 12., 1.5e-3, 1.5e+3
:c.REAL literals; an exponent needs its sign
:row.
:c.'it\'s', 'It''s', 'a\\b'
:c.string literals; a backslash takes the next character: \n newline,
\t tab, \r carriage return, \b backspace, anything else itself; a doubled
quote stands for one quote
:row.
:c.NULL
:c.the missing value
:row.
:c.sysdate, systime
:c.the server's local date (for example 2026/12/24) and time (14:05.39) as text
:etable.
:h2 id=types.Field types
:table cols='12 40'.
:row.
:c.INT
:c.a 32-bit integer (also written INTEGER or SMALLINT)
:row.
:c.CHAR(n)
:c.text of at most n bytes
:row.
:c.REAL
:c.a 64-bit floating-point number
:etable.
:p.A field may be declared NOT NULL, and one field of a table may be its
PRIMARY KEY. A table has at most 75 fields.
:h2 id=create.Creating and dropping tables
:xmp.
CREATE TABLE items (id INT NOT NULL PRIMARY KEY, name CHAR(20) NOT NULL, price REAL)
DROP TABLE items
:exmp.
:p.NOT NULL comes before PRIMARY KEY. A table name or field name used twice
is refused, and so is a second primary key. Every result row goes to the
client as one line of at most 32768 bytes, so a table whose widest row would
not fit is refused with
:hp9.Table row too long for a reply packet (32768 Max):ehp9.:
count each CHAR(n) as n bytes plus its length prefix (the digits of n and a
colon), each INT as 14 bytes, each REAL as 26, and one byte for the line end. Two CHAR(20000) fields are too wide; CHAR(16380) beside CHAR(16375)
just fits. Databases themselves are created
and dropped with :link reftype=hd refid=admin.norvadmin:elink..
:h2 id=insert.Inserting rows
:xmp.
INSERT INTO items VALUES (1, 'bolt', 0.25)
INSERT INTO items (id, name) VALUES (2, 'nut')
:exmp.
:p.Without a field list the values go to the fields in table order. Fields
left out are empty (NULL). Values must be literals; a value with no field to
go to is refused and nothing is written. A value for the primary key that a
row already holds is refused. Rows freed by DELETE are reused by later
inserts.
:h2 id=select.Queries
:p.A WHERE clause is a flat list of comparisons joined by AND and OR, evaluated
strictly from left to right. LIKE and NOT LIKE compare text with a pattern.
:xmp.
CREATE TABLE items (id INT PRIMARY KEY, name CHAR(20) NOT NULL, price REAL)
INSERT INTO items VALUES (1, 'bolt', 0.25)
SELECT name, price FROM items WHERE price < 1 AND name LIKE 'b%' ORDER BY name
SELECT i.name, o.qty FROM items i, orders o WHERE i.id = o.item LIMIT 10
:exmp.
:p.A SELECT answers with a header line, one packet per row and the
descriptions of its fields; see :link reftype=hd refid=types.Field
types:elink. for what the fields may hold.
:p.The parts of a SELECT:
:ul.
:li.The select list is * or a list of fields; a field may be qualified by its
table or alias (o.qty). DISTINCT leaves out repeated rows.
:li.Several tables in FROM are joined; each may have an alias, written after
it (with or without AS). In a join, name every field with its table or
alias.
:li.ORDER BY sorts by fields of the select list, each ASC (the default) or
DESC.
:li.LIMIT n returns at most n rows.
:eul.
:p.A condition on the primary key with = finds its row through the key file
without reading the table.
:h2 id=where.Conditions
:p.Each comparison has a field on the left and a literal or another field on
the right; the operators are =, <>, <, <=, >, >=, LIKE and NOT LIKE. There are
no parentheses: a OR b AND c means (a OR b) AND c.
:xmp.
SELECT name FROM items WHERE price >= 1 OR name = 'bolt' AND id <> 3
SELECT name FROM items WHERE price = NULL
:exmp.
:p.An INT literal compared with a REAL field counts as the same REAL; a REAL
literal compared with an INT field is an error. Text
comparisons are case-sensitive and cover the width of the field: a CHAR(5)
field holding abcde equals the text abcdefg. A comparison with NULL asks
whether the field is empty; see
:link reftype=hd refid=surprises.Surprises for SQL users:elink..
:h2 id=like.LIKE patterns
:p.In a pattern % stands for any text and _ for any one character; the
pattern must match the whole text. A backslash before % or _ makes it
literal; since the string literal already takes one level of backslashes, it
is written twice:
:xmp.
SELECT name FROM items WHERE name LIKE 'b%'
SELECT name FROM items WHERE name LIKE '100\\%'
SELECT name FROM items WHERE name LIKE '[bn]%'
SELECT name FROM items WHERE name LIKE '(bolt|nut)s?'
:exmp.
:p.The pattern becomes a regular expression: *, + and . are taken literally,
but [ ] ( ) | ? ^ and $ keep their regular-expression meaning, so a pattern
can use character classes, alternatives and optional parts. A pattern that is
not a valid expression (or takes more than its work budget) makes LIKE fail
the statement with :hp9.Evaluation of LIKE clause failed:ehp9., and makes
NOT LIKE false for that row. LIKE on an INT or REAL field is an error.
:h2 id=modify.Changing and deleting rows
:xmp.
UPDATE items SET price = 0.30, name = 'bolt M4' WHERE id = 1
DELETE FROM items WHERE price > 100
DELETE FROM items
:exmp.
:p.SET takes literals only. An UPDATE that would give two rows the same
primary key is refused. A DELETE frees the rows' records for later inserts.
:h2 id=surprises.Surprises for SQL users
:p.Where the dialect behaves differently from standard SQL:
:table cols='30 50' frame=box.
:row.
:c.x = NULL, x <> NULL
:c.= NULL matches the rows where x is empty, <> NULL those where it has a
value; there is no IS NULL.
:row.
:c.x <> 5 on an empty x
:c.an empty field compares by its stored bytes: an INT never written is 0,
so x <> 5 includes the NULL rows, and i = 0 matches a never-written INT; an
empty CHAR is the empty text.
:row.
:c.count(*), sum, max
:c.there are no aggregates or functions; count rows in the client (norvsql
prints them, the library gives numRows).
:row.
:c.SET a = a + 1
:c.there is no arithmetic; SET takes literals only.
:row.
:c.ORDER BY
:c.only on fields of the select list; rows that tie come out in reverse
storage order.
:row.
:c.LIMIT 0
:c.means no limit.
:row.
:c.a OR b AND c
:c.AND and OR are evaluated strictly from left to right: (a OR b) AND c.
:row.
:c.LIKE '[ab]%'
:c.regular-expression characters in a pattern keep their meaning; only *, +
and . are literal.
:row.
:c.NOT LIKE with a bad pattern
:c.is false (LIKE with it fails the statement).
:row.
:c.1.5e3
:c.is not a number: an exponent needs its sign (1.5e+3).
:row.
:c.CHAR(20000), CHAR(20000)
:c.a table whose widest row would not fit one reply line of 32768 bytes is
refused: Table row too long for a reply packet (32768 Max).
:row.
:c.BEGIN, COMMIT
:c.there are no transactions: every statement takes effect at once, by
itself.
:row.
:c.select ...;
:c.a trailing ; is a syntax error for the server; norvsql drops it.
:row.
:c.CHAR(5) = 'abcdefg'
:c.texts compare over the field's width only, and case-sensitively.
:row.
:c.UPDATE, DELETE
:c.answer without a count of the rows they changed. Like every statement that
writes, one that fails on any row changes nothing: the rows before it are put
back before the error line goes out, and after a crash or a power cut the
server finishes or undoes an interrupted statement before it serves anyone.
:etable.
.*
:h1 id=admin.Administering databases
:p.:hp2.norvadmin:ehp2. runs one command against a server and ends with status
0 or 1:
:xmp.
norvadmin [-h host] [-q] create  DatabaseName
norvadmin [-h host] [-q] drop    DatabaseName
norvadmin [-h host] [-q] shutdown
norvadmin [-h host] [-q] reload
norvadmin [-h host] [-q] version
norvadmin --help
norvadmin --version
:exmp.
:p.Before a database is dropped the tool asks for confirmation; :hp2.-q:ehp2.
leaves the question out. Administrative commands are allowed only from the
server's own host and for the administrator's user name.
:note.Dropping a database destroys every table stored in it.
:p.The commands:
:table cols='14 50' frame=box.
:row.
:c.create
:c.makes an empty database
:row.
:c.drop
:c.removes a database with all its tables
:row.
:c.shutdown
:c.ends the server in order
:row.
:c.reload
:c.reads the access rules again (see
:link reftype=hd refid=acl.Access rules:elink.)
:row.
:c.version
:c.prints the versions of the tool, the server and the protocol, the port and
the user name
:etable.
:p.The host comes from -h, else NORV_HOST, else localhost; the port from
NORV_TCP_PORT; the user name from USER, else the built-in Norv. --help and
--version answer without connecting. When the server refuses a command with
Permission denied, one more line follows the failure and names the user name
that was sent and where it came from, USER or the built-in fallback.
:h2 id=adminservice.Administering the service
:p.The server that the package's systemd unit runs has the administrator name
:hp4.norv:ehp4. and belongs to the account :hp4.norv:ehp4.. Run
:hp4.norvadmin:ehp4. as that user, or as root with USER set to norv:
:xmp.
sudo -u norv norvadmin version
sudo -u norv norvadmin create sales
sudo USER=norv norvadmin reload
:exmp.
:p.Another account is refused even when it claims the name, because its socket
belongs to neither the server's account nor root. When
:hp4./etc/default/norvd:ehp4. sets another port, give it to the tool as well
(sudo -u norv NORV_TCP_PORT=4400 norvadmin version). The rules file is
:hp4./var/lib/norv/norv.acl:ehp4.; the databases are in
:hp4./var/lib/norv/norvdb:ehp4.. To check the files, stop the service first:
:xmp.
systemctl stop norvd
sudo -u norv norvcheck /var/lib/norv/norvdb/sales
systemctl start norvd
:exmp.
.*
:h1 id=usertools.Tools for users
:p.These tools talk to a server through the client library. They take the host
with -h, the port with -p and the user name with -u; without them,
NORV_HOST, else localhost, NORV_TCP_PORT (else 4333) and USER. Each prints its
usage with --help and its version with --version.
:h2 id=norvsql.norvsql
:p.:hp2.norvsql:ehp2. is the SQL terminal:
:xmp.
norvsql [-h host] [-p port] [-u user] [-W] [-c statement]... [-f file] [-s]
        [-A] [-F sep] [-t] [--csv] [--json] [-X] database
:exmp.
:p.On a terminal it is interactive: a prompt naming the database, line editing,
Tab completion of keywords, tables and fields, and statements that end with ;
and may span lines (the history recalls such a statement whole); a line that
starts a new statement (create, drop, insert, select, update or delete) also
runs the one left open without ;, as in a script. Typed text is
kept byte for byte in any UTF-8 locale, and in C.UTF-8 when the environment
names no usable one. A SELECT is shown as a table with a header and the row
count, (1 row) or (N rows), NULL as NULL, its columns aligned by display width
so that CJK text and emoji keep them straight, and through the program named
by PAGER when it is taller than the terminal. Other statements are answered
OK, and errors with ERROR: and the server's text. Lines starting with -- or #
are comments; Ctrl-C abandons the line being typed. The file
:hp4.~/.norvsqlrc:ehp4. runs first (-X leaves it out).
:xmp.
sample> select id, name
sample-> from people where id < 3;
id  name
--  -----
 1  Ada
 2  Grace
(2 rows)
sample> selec x;
ERROR: parse error near "selec"
:exmp.
:p.For the commonest mistakes a HINT line follows the server's error: a table
that does not exist (names are case-sensitive), an ORDER BY field that is not
in the select list, aggregates, IS NULL and parentheses (which the dialect
lacks), and an INT out of range. The backslash commands work at the terminal
and in scripts:
:table cols='24 44'.
:row.
:c.\l
:c.lists the databases
:row.
:c.\d
:c.lists the tables of the database
:row.
:c.\d name
:c.describes a table: each field with its type, length, NOT NULL and key
:row.
:c.\c name
:c.switches to another database
:row.
:c.\i file
:c.runs the statements and commands of a file
:row.
:c.\o [file]
:c.sends results to a file, or back to standard output
:row.
:c.\copy table from file [header]
:c.loads a CSV file (RFC 4180), many rows in flight; a bad row is named by
its line, -s stops there, and the rows before it stay
:row.
:c.\copy table to file [header]
:c.writes the rows of a table as CSV; \copy (SELECT ...) to file writes those
of a query
:row.
:c.\format [name]
:c.shows results as aligned, unaligned, csv, json or tab
:row.
:c.\x, \timing
:c.turn the expanded display (one block per row) and the time per statement
on or off
:row.
:c.\h [statement]
:c.shows the syntax of a statement
:row.
:c.\?
:c.shows these commands
:row.
:c.\q
:c.quits (so do quit, exit and the end of input)
:etable.
:p.From a file (-f), a pipe or -c it runs a script. A statement ends at a ;
outside quotes and comments, and also at the end of a line when the next line
starts a new statement (create, drop, insert, select, update or delete, a
backslash command or quit) or when the input ends. So a schema file whose
CREATE TABLE spans several lines loads, and so does a script of one statement a
line without ; (norvdump's output among them). Lines may end with CR LF. A SELECT prints a header line of
field names and one line per row with the values separated by tabs; a tab,
newline or backslash in a value is written \t, \n or \\, and NULL is written
\N. -A separates the values with | (or with the text -F gives) and leaves NULL
empty, -t leaves out the header, --csv writes RFC 4180 (CRLF line ends, NULL
as an empty field, the empty text as ""), and --json one array of objects per
result, numbers as numbers and NULL as null. Other statements print nothing.
Errors go to standard error as :hp4.line N&colon. ERROR&colon. text:ehp4., N
being the line where the statement starts. A statement too long for one packet
is refused, naming its line, and never split.
:xmp.
norvsql -c 'select * from people' sample
norvsql -f schema.sql sample
norvsql --csv -c 'select * from people' sample > people.csv
norvdump sales | norvsql copy
:exmp.
:p.Reading a script without -s (or \timing), norvsql keeps many statements in
flight, which makes loading large scripts fast, and still reports each failure
with its line number. With -s it stops at the first failure. The exit status is
0 when everything succeeded, 1 when any statement failed and 2 when the
connection or the database selection failed.
:h2 id=norvdump.norvdump
:p.:hp2.norvdump:ehp2. writes a database as statements that norvsql loads into
an empty database:
:xmp.
norvdump [-h host] [-p port] [-u user] [--postgres] database [table...]
norvdump [--postgres] --files DIRECTORY [table...]
:exmp.
:p.Both forms also take -f FILE (the script goes to FILE instead of standard
output), --schema-only or --data-only (only the CREATE TABLE statements, or
only the rows) and, with --postgres, --encoding. The server is the one -h
names, else NORV_HOST, else localhost. While it runs, norvdump shows each
table and its rows counted on standard error when that is a terminal.
:p.The dump holds, per table, the CREATE TABLE with types, widths, NOT NULL and
PRIMARY KEY, then the rows in record order, with strings escaped so that quotes
and backslashes survive, REAL values written so that they read back as REAL,
and NULLs kept. Only --files keeps every bit of a REAL: norvdump then reads a
stopped server's database directory itself. Through a server a REAL has the 16
significant digits the server sends, which may differ from the stored value in
the last bit.
:xmp.
norvdump sales > sales.sql
norvadmin create copy
norvsql -f sales.sql copy
:exmp.
:p.With --postgres it writes a psql script that loads the same data into
PostgreSQL without loss, in one transaction: REAL as double precision,
CHAR(n) as varchar(n) so that values keep their exact text, and quoted names.
Its text is declared UTF-8 and checked as it is written: text that is not valid
UTF-8 stops the dump (exit status 1, and the script has no COMMIT), naming the
table and the record, unless --encoding LATIN1 (or another single-byte set,
such as LATIN9, WIN1252 or KOI8R) says how its bytes read; PostgreSQL then
converts them. That is the way out for data that outgrows one small server:
:xmp.
norvdump --postgres sales | psql -d sales
:exmp.
:p.The exit status is 0 when everything was dumped, 1 when some table or value
could not be dumped faithfully (each is reported on standard error), and 2 for
a usage error or when the server, the database or the directory refused.
:h2 id=norvcheck.norvcheck
:p.:hp2.norvcheck:ehp2. checks the files of one database while the server is
stopped; it refuses to run while the PID file names a live server.
:xmp.
norvcheck [--repair] DATABASE-DIRECTORY
norvcheck home/norvdb/sample
:exmp.
:p.It checks that every definition is readable and marks at most one field
PRIMARY KEY, that the files fit the definition (every status and presence byte
0 or 1), every data file is a whole number of records, every key file is in
line with its rows (the same number of records, the same status, each active
key equal to its row's key field, nothing after the end of a CHAR key, no key
twice), and every free-slot stack names deleted records only, none twice. It
prints each finding with its table and record number and exits with 1 when it
finds any. With --repair it cuts torn tails, rewrites the keys from the rows,
clears stray bytes after a CHAR key, takes a second PRIMARY KEY mark off the
field the key file does not hold and rebuilds the free-slot stacks from the
rows' status, and exits with 0 when the result checks clean. What a cut
removes is kept beside the table, in the file's name with .cut added
(items.dat.cut). A table whose files do not fit its definition is reported and
left as it is. It exits with 2 when it could not check: a wrong argument, a
directory it cannot read, or a server still running.
:p.The server mends the same faults on its own, once per table, when it
starts, before it accepts clients, and reports each at the error debug level;
what it cuts goes to the .cut file, which it names on the console. A table
whose files do not fit its definition is left as it is and answers
Error reading table "name" definition.
.*
:h1 id=tools.Distribution tools
:h2 id=relstamp.relstamp
:p.:hp2.relstamp:ehp2. writes the SYSLEVEL file of the distribution, a
166-byte record naming the product, its version and its release level:
:xmp.
relstamp syslevel.nrv
relstamp --help
relstamp --version
:exmp.
:p.It prints one line such as :hp9.Norv 1.0.16 for OS/2 --> 1.0.16 e:ehp9.
and moves the level of an earlier file to its previous-level field. Exit
status 0 when the file was written, 1 for a wrong number of arguments, 2 when
memory ran out and 3 when the file could not be written. A file that is
really named --help or --version is stamped as ./--help or ./--version.
:h2 id=docweave.docweave
:p.:hp2.docweave:ehp2. turns help text written in IPF into HTML. It reads
standard input, writes the document on standard output and one contents line
per heading on standard error. This manual is its own example&colon. the tag
&colon.hp2. starts bold text, &amp. gives an ampersand, and a heading line
starts with &colon.h1 and a space.
:xmp.
docweave < manual.ipf > manual.html 2> contents.html
docweave --html-document < manual.ipf > manual.html
docweave --man norvsql 1 "the SQL terminal of Norv" norvsql < manual.ipf > norvsql.1
docweave --help
docweave --version
:exmp.
:p.With --html-document it writes a complete page instead: a doctype, a title
taken from the document's title tag, a stylesheet, and the contents as a list
of links at the top, followed by the converted text exactly as the plain
conversion gives it. The build makes this manual that way.
:p.With --man NAME SECTION SUMMARY IDS it writes a man page in roff instead,
named NAME in SECTION with SUMMARY on its NAME line, made of the sections whose
headings carry the ids in IDS (separated by commas) with their subsections.
The build makes the man page of every program and norv(3) of the library from
this manual that way, so both read the same.
:p.Only the tags this manual uses are converted, with headings, highlights,
lists, tables, examples, notes and links among them; anything else is copied
as it stands. A heading becomes a link target when it carries an id, and a
link names it with refid. Malformed markup is never an error; docweave ends
with status 1 only when reading, memory or writing fails.
:lm margin=1.
:p.Whatever fits no rule is copied, with the characters that HTML reserves
escaped: "a < b & c > d".
.*
:h1 id=library.The client library
:p.Programs talk to the server through libnorv, a C library usable from C and
C++, declared in :hp4.norv.h:ehp4.. Every call that can fail returns -1 (or
a null handle) and leaves a one-line reason for norvGetErrorText. The library
keeps its state process-wide and is not thread-safe: one request is
outstanding at a time in the whole process, except for statements sent ahead
on one connection (see :link reftype=hd refid=libahead.Sending statements
ahead:elink.).
:h2 id=libbuild.Building a program
:p.With CMake:
:xmp.
find_package(Norv REQUIRED)
target_link_libraries(app PRIVATE Norv::norv)
:exmp.
:p.Norv::norv_static links the static library instead. With pkg-config:
:xmp.
cc app.c $(pkg-config --cflags --libs norv)
cc app.c $(pkg-config --cflags --libs norv) -Wl,-rpath,$(pkg-config --variable=libdir norv)
:exmp.
:p.When the library is installed outside the linker's search path (for example
below /opt/norv), set PKG_CONFIG_PATH to its lib/pkgconfig and use the second
form: it records the library's directory in the program, which then runs
without LD_LIBRARY_PATH. Alternatively link the static library
(pkg-config --static, or the full path of libnorv.a).
:h2 id=libcalls.The calls
:xmp.
int         norvConnect(const char* host);
int         norvConnectAs(const char* host, int port, const char* user);
int         norvConnectWith(const char* host, int port, const char* user,
                            const char* password);
void        norvClose(int sock);
const char* norvGetErrorText(char* buffer);
int         norvGetProtoInfo(void);
const char* norvGetHostInfo(void);
const char* norvGetServerInfo(void);

int         norvSelectDB(int sock, const char* db);
int         norvQuery(int sock, const char* query);
int         norvSendQuery(int sock, const char* query);
int         norvReadReply(int sock);
int         norvUnreadReplies(int sock);
NorvResult* norvStoreResult(void);
char**      norvFetchRow(NorvResult* result);
NorvField*  norvFetchField(NorvResult* result);
void        norvDataSeek(NorvResult* result, int position);
void        norvFieldSeek(NorvResult* result, int position);
void        norvFreeResult(NorvResult* result);

NorvResult* norvListDBs(int sock);
NorvResult* norvListTables(int sock);
NorvResult* norvListFields(int sock, const char* table);
int         norvCreateDB(int sock, const char* db);
int         norvDropDB(int sock, const char* db);
int         norvShutdown(int sock);
int         norvReloadAcl(int sock);
:exmp.
:table cols='20 50' frame=box.
:row.
:c.norvConnect
:c.connects to the server on host (NULL for localhost), checks its protocol
version and sends the user name; returns the socket or -1
:row.
:c.norvConnectAs
:c.the same with a chosen port (0 or less for the usual choice) and user name
(NULL for USER, else Norv)
:row.
:c.norvConnectWith
:c.the same with a password (NULL: NORV_PASSWORD, else ~/.norvpass), proven
without sending it; see :link reftype=hd refid=passwords.Passwords:elink.
:row.
:c.norvClose
:c.tells the server Quit and closes the socket
:row.
:c.norvGetErrorText
:c.the last error text; into a buffer of at least 160 bytes, or the library's
own with NULL
:row.
:c.norvGetProtoInfo, norvGetHostInfo, norvGetServerInfo
:c.the protocol version, host and server version of the last connection
:row.
:c.norvSelectDB
:c.makes db the connection's database
:row.
:c.norvQuery
:c.sends one statement; the whole answer of a SELECT becomes the pending
result
:row.
:c.norvSendQuery, norvReadReply, norvUnreadReplies
:c.send statements without waiting, read their replies in order, and count
the replies still unread
:row.
:c.norvStoreResult
:c.moves the pending result into a handle that the caller owns
:row.
:c.norvFetchRow
:c.the next row's values (NULL for an SQL NULL), or NULL after the last row
:row.
:c.norvFetchField
:c.the next field description (name, table, type, length, flags)
:row.
:c.norvDataSeek, norvFieldSeek
:c.moves the row or field cursor of a handle
:row.
:c.norvFreeResult
:c.releases a handle
:row.
:c.norvListDBs, norvListTables, norvListFields
:c.the databases, the tables of the selected database, the fields of a table
:row.
:c.norvCreateDB, norvDropDB, norvShutdown, norvReloadAcl
:c.the administrative commands
:etable.
:p.Numbers arrive as the decimal text the server wrote; a REAL carries 16
significant digits. The port comes from NORV_TCP_PORT (default 4333) and the
user name from USER. NORV_DEBUG (TALBREN_DEBUG when it is unset) with the
words norv_query, norv_api and norv_malloc switches on the library's debug
lines.
:h2 id=libahead.Sending statements ahead
:p.A round trip per statement is slow over a network and for long scripts.
norvSendQuery sends a statement without waiting for its reply; the library
gathers such statements into large writes. norvReadReply reads the reply of
the oldest statement still unanswered and returns what norvQuery would have
returned for it (a SELECT's answer becomes the pending result), and
norvUnreadReplies says how many are still to be read.
:xmp.
for (int i = 0; i < count; i++) {
  if (norvUnreadReplies(sock) >= 1000 && norvReadReply(sock) < 0)
    report(norvGetErrorText(NULL));          /* the oldest statement failed */
  if (norvSendQuery(sock, statements[i]) < 0)
    report(norvGetErrorText(NULL));          /* too long, or the connection is gone */
}
while (norvUnreadReplies(sock) > 0)
  if (norvReadReply(sock) < 0) report(norvGetErrorText(NULL));
:exmp.
:p.While replies are unread, the connection takes only norvSendQuery,
norvReadReply and norvClose; other calls fail without sending anything.
Replies that arrive while the library is still sending are kept in memory, so
neither end blocks the other; keep the number in flight bounded (a few
thousand short statements, fewer SELECTs with large answers). norvsql loads
scripts this way.
:h2 id=libvalues.Values kept apart from the statement
:p.A value pasted into a statement by hand can end its text literal and add
statements of its own. Two calls keep values apart. norvEscapeText writes a
text as a literal: in quotes, with a backslash before each quote and
backslash, and with newline, carriage return, tab and backspace written as
\n, \r, \t and \b. norvQueryValues takes a statement with ? placeholders
and one NorvValue per placeholder, each with its kind, writes every value as a
literal of that kind and sends the statement like norvQuery.
:xmp.
long norvEscapeText(const char* text, char* out, size_t size);
long norvFormatQuery(char* out, size_t size, const char* statement,
                     const NorvValue* values, int count);
int  norvQueryValues(int sock, const char* statement,
                     const NorvValue* values, int count);

typedef struct NorvValue {
  int kind;          /* NORV_VALUE_NULL, _INT, _REAL or _TEXT */
  long long asInt;
  double asReal;
  const char* text;
} NorvValue;
:exmp.
:xmp.
char literal[64];
if (norvEscapeText("It's", literal, sizeof literal) < (long)sizeof literal)
  printf("%s\n", literal);                    /* prints 'It\'s' */

NorvValue values[] = {
  {NORV_VALUE_INT, 7, 0, NULL},
  {NORV_VALUE_TEXT, 0, 0, "x'); drop table people #"},
  {NORV_VALUE_REAL, 0, 0.1, NULL},
};
if (norvQueryValues(sock, "insert into people values (?, ?, ?)", values, 3) < 0)
  fprintf(stderr, "%s\n", norvGetErrorText(NULL));
:exmp.
:p.The second value above is stored as it is, quotes and all; it never becomes
part of the statement. A ? inside a text literal or a # comment belongs to the
statement and takes no value. INT values must lie in the 32-bit range; a REAL
is written with the fewest digits that read back to the same number, the
infinities as 1.0e+999 and -1.0e+999, and a NaN is refused. A wrong number of
values, a refused value, an unterminated text literal in the statement and a
result longer than one packet are errors before anything is sent, and the
connection stays as it was. norvEscapeText returns the literal's length and
writes it only when the buffer is larger; norvFormatQuery builds the statement
into a buffer without sending it, for norvSendQuery. The Python and Node.js
drivers write values by the same rules.
:h2 id=libexample.An example
:xmp.
#include <norv.h>
#include <stdio.h>

int main(void) {
  int sock = norvConnect(NULL);
  if (sock < 0) { fprintf(stderr, "%s\n", norvGetErrorText(NULL)); return 1; }
  if (norvSelectDB(sock, "sample") < 0 ||
      norvQuery(sock, "select id, name from people") < 0) {
    fprintf(stderr, "%s\n", norvGetErrorText(NULL));
    norvClose(sock);
    return 1;
  }
  NorvResult* res = norvStoreResult();
  char** row;
  while ((row = norvFetchRow(res)) != NULL)
    printf("%s %s\n", row[0], row[1] ? row[1] : "NULL");
  norvFreeResult(res);
  norvClose(sock);
  return 0;
}
:exmp.
:euserdoc.
