.*****************************************************************************
.* tools/docweave/manual/norv.ipf -- the Norv manual, in IPF.
.*
.* Converted to HTML by docweave, which reads it on standard input, writes the
.* document on standard output and the table of contents on standard error.
.* Headings carry id= anchors; links name them with refid=.
.*****************************************************************************
:userdoc.
:docprof toc=123.
:title.Norv 1.0.16 Manual
.*
:h1 id=intro.Introduction
:p.Norv is a small client/server SQL database. Its centre is the database
server :hp2.norvd:ehp2., one single-threaded process that listens on a TCP
port, serves up to 24 client connections at once and answers each client's
commands one packet at a time.
:p.The distribution holds these programs:
:ul.
:li.:hp4.norvd:ehp4., the database server (see
:link reftype=hd refid=server.Running the server:elink.);
:li.:hp4.norvadmin:ehp4., the administration tool (see
:link reftype=hd
refid=admin.Administering databases:elink.);
:li.the client library, with which programs connect, run statements and walk
their results;
:li.:hp4.relstamp:ehp4. and :hp4.docweave:ehp4., the tools of the distribution
(see :link reftype=hd refid=tools.Distribution tools:elink.).
:eul.
:p.Every database is a directory below the installation root, and every table
is a small set of flat files in it. The SQL dialect is small and fixed; it is
described in :link reftype=hd refid=sql.The SQL dialect:elink..
.*
:h1 id=server.Running the server
:p.The server takes no arguments. It is configured by environment variables and
by the contents of its installation root.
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
:h2 id=env.Environment variables
:table cols='16 40' frame=box.
:row.
:c.NORV_HOME
:c.the installation root
:row.
:c.NORV_TCP_PORT
:c.the TCP port; 4333 when unset
:row.
:c.NORV_HOST
:c.the server host that norvadmin talks to
:row.
:c.TALBREN_DEBUG
:c.debug levels, written as a list of level names
:row.
:c.USER
:c.the user name a client sends in its handshake
:etable.
:note.The server creates neither :hp2.norvdb:ehp2. nor :hp2.tmp:ehp2.; make
both before the first start.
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
:p.Patterns are compared without regard to case: * alone matches everything,
and a pattern that starts with * matches every name that ends with the rest.
The first pattern that matches decides.
.*
:h1 id=sql.The SQL dialect
:p.Every statement is one packet. The server knows these statements:
:ol.
:li.CREATE TABLE and DROP TABLE;
:li.INSERT;
:li.SELECT, with DISTINCT, joins, WHERE, ORDER BY and LIMIT;
:li.UPDATE and DELETE.
:eol.
:h2 id=types.Field types
:table cols='12 40'.
:row.
:c.INT
:c.a 32-bit integer
:row.
:c.CHAR(n)
:c.text of at most n characters
:row.
:c.REAL
:c.a floating-point number
:etable.
:p.A field may be declared NOT NULL, and one field of a table may be its
PRIMARY KEY.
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
:exmp.
:p.Before a database is dropped the tool asks for confirmation; :hp2.-q:ehp2.
leaves the question out. Administrative commands are allowed only from the
server's own host and for the administrator's user name.
:note.Dropping a database destroys every table stored in it.
.*
:h1 id=tools.Distribution tools
:h2 id=relstamp.relstamp
:p.:hp2.relstamp:ehp2. writes the SYSLEVEL file of the distribution, a
166-byte record naming the product, its version and its release level:
:xmp.
relstamp syslevel.nrv
:exmp.
:p.It prints one line such as :hp9.Norv 1.0.16 for OS/2 --> 1.0.16 e:ehp9.
and moves the level of an earlier file to its previous-level field.
:h2 id=docweave.docweave
:p.:hp2.docweave:ehp2. turns help text written in IPF into HTML. It reads
standard input, writes the document on standard output and one contents line
per heading on standard error. This manual is its own example&colon. the tag
&colon.hp2. starts bold text, &amp. gives an ampersand, and a heading line
starts with &colon.h1 and a space.
:lm margin=1.
:p.Whatever fits no rule is copied, with the characters that HTML reserves
escaped: "a < b & c > d".
:euserdoc.
