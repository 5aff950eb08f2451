#!/usr/bin/python3
"""Conformance of qorvane-testserver with python-tds (Debian's python3-tds), unchanged.

Each test class starts its own server on a free loopback port with a login whose password is
made up for the run. The server's path comes from QORVANE_TESTSERVER, as CTest sets it.
"""

import datetime
import decimal
import os
import secrets
import subprocess
import threading
import unittest
import uuid

import pytds

D = decimal.Decimal


class Server:
    """A private qorvane-testserver process."""

    def __init__(self, *extra):
        self.login = "qtest"
        self.password = "Pw-" + secrets.token_hex(8)
        self.proc = subprocess.Popen(
            [os.environ["QORVANE_TESTSERVER"], "--port", "0", "--login",
             f"{self.login}:{self.password}", *extra],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("test server did not start: " + line)
        self.host, port = line[len("listening on "):].strip().rsplit(":", 1)
        self.port = int(port)

    def connect(self, password=None, **kwargs):
        kwargs.setdefault("login_timeout", 10)
        return pytds.connect(server=self.host, port=self.port, user=self.login,
                             password=self.password if password is None else password,
                             **kwargs)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class ServerTest(unittest.TestCase):
    server_args = ("--demo",)

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.conn = self.server.connect(autocommit=True)
        self.cur = self.conn.cursor()

    def tearDown(self):
        self.conn.close()

    def scalar(self, sql):
        self.cur.execute(sql)
        return self.cur.fetchone()[0]


class Login(ServerTest):
    def test_right_password(self):
        self.assertEqual(self.scalar("select 1"), 1)
        self.assertGreaterEqual(self.cur.spid, 51)

    def test_wrong_password(self):
        with self.assertRaises(pytds.OperationalError) as caught:
            self.server.connect(password="wrong-" + secrets.token_hex(4))
        self.assertEqual(caught.exception.msg_no, 18456)
        self.assertEqual(caught.exception.severity, 14)

    def test_server_exits_on_sigterm(self):
        other = Server()
        other.proc.terminate()
        self.assertEqual(other.proc.wait(10), 0)
        other.proc.stdout.close()


# (expression, expected value); every type the server knows, with edges and NULL.
VALUES = [
    ("cast(2147483647 as int)", 2147483647),
    ("cast(-2147483648 as int)", -2147483648),
    ("cast(-9223372036854775807 as bigint)", -9223372036854775807),
    ("cast(-32768 as smallint)", -32768),
    ("cast(255 as tinyint)", 255),
    ("cast(1 as bit)", True),
    ("cast(0 as bit)", False),
    ("cast(-1.5 as float)", -1.5),
    ("cast(0.5 as real)", 0.5),
    ("cast(-922337203685477.5808 as money)", D("-922337203685477.5808")),
    ("cast(12.3456 as money)", D("12.3456")),
    ("cast(-214748.3648 as smallmoney)", D("-214748.3648")),
    ("cast(-123.45 as decimal(12,2))", D("-123.45")),
    ("cast(0.00001 as numeric(5,5))", D("0.00001")),
    ("cast(-99999999999999999999999999999999999999 as decimal(38,0))",
     D("-99999999999999999999999999999999999999")),
    ("cast('1753-01-01T00:00:00' as datetime)", datetime.datetime(1753, 1, 1)),
    ("cast('9999-12-31T23:59:59.997' as datetime)",
     datetime.datetime(9999, 12, 31, 23, 59, 59, 997000)),
    ("cast('2000-02-29T12:34:56.787' as datetime)",
     datetime.datetime(2000, 2, 29, 12, 34, 56, 787000)),
    ("cast('1900-01-01T00:00:00' as smalldatetime)", datetime.datetime(1900, 1, 1)),
    ("cast('2079-06-06T23:59:00' as smalldatetime)", datetime.datetime(2079, 6, 6, 23, 59)),
    ("cast('ab' as char(5))", "ab   "),
    ("cast('中文' as varchar(10))", "中文"),
    ("cast(N'中文' as nvarchar(10))", "中文"),
    ("cast(N'中' as nchar(3))", "中  "),
    ("cast(replicate('x', 8000) as varchar(8000))", "x" * 8000),
    ("cast(replicate(cast('y' as varchar(max)), 10000) as varchar(max))", "y" * 10000),
    ("cast(replicate(cast(N'中' as nvarchar(max)), 5000) as nvarchar(max))", "中" * 5000),
    ("cast('abc' as text)", "abc"),
    ("cast(N'中文' as ntext)", "中文"),
    ("cast(0x0102ff as varbinary(10))", b"\x01\x02\xff"),
    ("cast(0x01 as binary(4))", b"\x01\x00\x00\x00"),
    ("cast(0x0102 as image)", b"\x01\x02"),
    ("cast('6F9619FF-8B86-D011-B42D-00C04FC964FF' as uniqueidentifier)",
     uuid.UUID("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
]

NULLABLE_TYPES = ["int", "bigint", "smallint", "tinyint", "bit", "float", "real", "money",
                  "smallmoney", "decimal(12,2)", "numeric(5,1)", "datetime", "smalldatetime",
                  "char(3)", "varchar(10)", "nchar(3)", "nvarchar(10)", "varchar(max)",
                  "nvarchar(max)", "text", "ntext", "binary(2)", "varbinary(10)",
                  "varbinary(max)", "image", "uniqueidentifier"]


class Types(ServerTest):
    def test_values_arrive_exactly(self):
        for expression, expected in VALUES:
            with self.subTest(expression=expression):
                value = self.scalar("select " + expression)
                self.assertEqual(value, expected)
                self.assertEqual(type(value), type(expected))

    def test_nulls_of_every_type(self):
        for type_name in NULLABLE_TYPES:
            with self.subTest(type=type_name):
                self.assertIsNone(self.scalar(f"select cast(null as {type_name})"))

    def test_declared_column_types_round_trip(self):
        columns = ", ".join(f"c{i} {t}" for i, t in enumerate(NULLABLE_TYPES))
        self.cur.execute(f"create table dbo.all_types (id int primary key, {columns})")
        self.cur.execute("insert into dbo.all_types (id) values (1)")
        self.cur.execute("select * from dbo.all_types")
        row = self.cur.fetchone()
        self.assertEqual(row[0], 1)
        self.assertEqual(list(row[1:]), [None] * len(NULLABLE_TYPES))
        names = [d[0] for d in self.cur.description]
        self.assertEqual(names, ["id"] + [f"c{i}" for i in range(len(NULLABLE_TYPES))])
        self.cur.execute("insert into dbo.all_types (id, c7, c9, c11, c14, c16) values "
                         "(2, -7.25, -3.5, '2024-02-29T10:20:30.500', '汉字', N'汉字')")
        self.cur.execute("select c7, c9, c11, c14, c16 from dbo.all_types where id = 2")
        self.assertEqual(self.cur.fetchone(),
                         (D("-7.2500"), D("-3.50"), datetime.datetime(2024, 2, 29, 10, 20, 30, 500000),
                          "汉字", "汉字"))

    def test_unnamed_expression_has_empty_name(self):
        self.cur.execute("select 1, 2 as b")
        self.assertEqual([d[0] for d in self.cur.description], ["", "b"])


class ProtocolVersions(ServerTest):
    """TDS 7.1 to 7.4 as the client asks: (max) types travel as TEXT/NTEXT/IMAGE below 7.2."""

    def test_values_at_every_version(self):
        sql = ("select cast(replicate(cast('y' as varchar(max)), 9000) as varchar(max)), "
               "cast(N'中文' as nvarchar(max)), cast(0x0102 as varbinary(max)), "
               "cast(null as nvarchar(max)), cast('中' as varchar(5)), "
               "cast(-1.5 as decimal(5,2)), cast('2079-06-06T23:59:00' as smalldatetime)")
        expected = ("y" * 9000, "中文", b"\x01\x02", None, "中", D("-1.5"),
                    datetime.datetime(2079, 6, 6, 23, 59))
        versions = [pytds.tds_base.TDS71, pytds.tds_base.TDS72, pytds.tds_base.TDS73,
                    pytds.tds_base.TDS74]
        for version in versions:
            with self.subTest(version=hex(version)):
                with self.server.connect(tds_version=version, autocommit=True) as conn:
                    cur = conn.cursor()
                    cur.execute(sql)
                    self.assertEqual(cur.fetchone(), expected)


class Latin1Collation(ServerTest):
    server_args = ("--collation", "SQL_Latin1_General_CP1_CI_AS")

    def test_varchar_travels_in_cp1252(self):
        self.assertEqual(self.scalar("select cast('café' as varchar(10))"), "café")
        self.assertEqual(self.scalar("select cast(N'中文' as nvarchar(10))"), "中文")


class Batches(ServerTest):
    def test_several_results_in_one_batch(self):
        self.cur.execute("select 1 as a\nselect 2 as b union all select 3")
        self.assertEqual(self.cur.fetchall(), [(1,)])
        self.assertTrue(self.cur.nextset())
        self.assertEqual([d[0] for d in self.cur.description], ["b"])
        self.assertEqual(self.cur.fetchall(), [(2,), (3,)])
        self.assertFalse(self.cur.nextset())

    def test_row_counts(self):
        self.cur.execute("create table dbo.counted (i int)")
        self.cur.execute("insert into dbo.counted values (1), (2), (3)")
        self.assertEqual(self.cur.rowcount, 3)
        self.cur.execute("update dbo.counted set i = i + 10 where i > 1")
        self.assertEqual(self.cur.rowcount, 2)
        self.cur.execute("delete from dbo.counted")
        self.assertEqual(self.cur.rowcount, 3)

    def test_print_is_a_message(self):
        self.cur.execute("print 'hello 你好'")
        messages = [m[1] for m in self.cur.messages]
        self.assertEqual([(m.msg_no, m.text, m.severity) for m in messages],
                         [(0, "hello 你好", 0)])

    def test_raiserror_carries_number_severity_state_and_line(self):
        with self.assertRaises(pytds.OperationalError) as caught:
            self.cur.execute("declare @x int\n\nraiserror('boom', 16, 3)")
        e = caught.exception
        self.assertEqual((e.msg_no, e.text, e.severity, e.state, e.line), (50000, "boom", 16, 3, 3))

    def test_low_severity_raiserror_is_informational(self):
        self.cur.execute("raiserror('just saying', 10, 1)")
        messages = [m[1] for m in self.cur.messages]
        self.assertEqual([(m.msg_no, m.text) for m in messages], [(50000, "just saying")])

    def test_invalid_object_error(self):
        with self.assertRaises(pytds.ProgrammingError) as caught:
            self.cur.execute("declare @x int\nselect * from dbo.no_such_table")
        e = caught.exception
        self.assertEqual((e.msg_no, e.severity, e.line), (208, 16, 2))
        self.assertIn("no_such_table", e.text)

    def test_syntax_error_runs_nothing(self):
        self.cur.execute("create table dbo.untouched (i int)")
        with self.assertRaises(pytds.Error) as caught:
            self.cur.execute("insert into dbo.untouched values (1)\nselect from where")
        self.assertEqual(caught.exception.msg_no, 156)
        self.assertEqual(self.scalar("select count(*) from dbo.untouched"), 0)

    def test_rpc_is_refused_and_the_session_goes_on(self):
        with self.assertRaises(pytds.OperationalError):
            self.cur.execute("select %s", (1,))  # parameters travel as sp_executesql
        self.assertEqual(self.scalar("select 2"), 2)


class Databases(ServerTest):
    def test_use_changes_the_current_database(self):
        self.assertEqual(self.scalar("select db_name()"), "master")
        self.cur.execute("use demo")
        self.assertEqual(self.conn._conn.env.database, "demo")
        self.assertEqual([m[1].msg_no for m in self.cur.messages], [5701])
        self.assertEqual(self.scalar("select db_name()"), "demo")

    def test_login_to_a_database(self):
        with self.server.connect(database="demo", autocommit=True) as conn:
            cur = conn.cursor()
            cur.execute("select db_name()")
            self.assertEqual(cur.fetchone()[0], "demo")

    def test_unknown_database(self):
        with self.assertRaises(pytds.OperationalError) as caught:
            self.cur.execute("use no_such_db")
        self.assertEqual(caught.exception.msg_no, 911)


class Transactions(ServerTest):
    def test_commit_and_rollback_through_the_transaction_manager(self):
        with self.server.connect(autocommit=False) as conn:
            cur = conn.cursor()
            cur.execute("select @@trancount")
            self.assertEqual(cur.fetchone()[0], 1)
            cur.execute("create table dbo.tx (i int)")
            conn.commit()
            cur.execute("insert into dbo.tx values (1)")
            conn.rollback()
            cur.execute("select count(*) from dbo.tx")
            self.assertEqual(cur.fetchone()[0], 0)
            cur.execute("insert into dbo.tx values (2)")
            conn.commit()
        self.assertEqual(self.scalar("select i from dbo.tx"), 2)

    def test_batch_transactions_and_trancount(self):
        self.cur.execute("create table dbo.tb (i int)")
        self.cur.execute("begin tran\nbegin tran\ninsert into dbo.tb values (1)")
        self.assertEqual(self.scalar("select @@trancount"), 2)
        self.cur.execute("rollback")
        self.assertEqual(self.scalar("select @@trancount"), 0)
        self.assertEqual(self.scalar("select count(*) from dbo.tb"), 0)
        with self.assertRaises(pytds.OperationalError) as caught:
            self.cur.execute("commit")
        self.assertEqual(caught.exception.msg_no, 3902)

    def test_open_transaction_is_rolled_back_when_the_session_ends(self):
        self.cur.execute("create table dbo.left_open (i int)")
        other = self.server.connect(autocommit=True)
        other.cursor().execute("begin tran\ninsert into dbo.left_open values (1)")
        other.close()
        self.assertEqual(self.scalar("select count(*) from dbo.left_open"), 0)


class Sessions(ServerTest):
    def test_kill_ends_the_other_connection(self):
        self.cur.execute("create table dbo.killed_work (i int)")
        victim = self.server.connect(autocommit=True)
        vcur = victim.cursor()
        vcur.execute("begin tran")
        vcur.execute("insert into dbo.killed_work values (1)")
        vcur.execute("select @@spid")
        spid = vcur.fetchone()[0]
        self.assertEqual(spid, vcur.spid)
        self.cur.execute(f"kill {spid}")
        # pytds logs in again by itself after a reset connection; the new session has no
        # transaction, and the killed one's insert was rolled back.
        try:
            vcur.execute("select @@trancount")
            self.assertEqual(vcur.fetchone()[0], 0)
        except (pytds.Error, OSError):
            pass
        victim.close()
        self.assertEqual(self.scalar("select count(*) from dbo.killed_work"), 0)
        with self.assertRaises(pytds.OperationalError) as caught:
            self.cur.execute(f"kill {self.cur.spid}")  # one's own session is refused
        self.assertEqual(caught.exception.msg_no, 6104)

    def test_twenty_concurrent_sessions(self):
        spids, errors = [], []
        all_connected = threading.Barrier(20, timeout=60)

        def client():
            try:
                with self.server.connect(autocommit=True) as conn:
                    all_connected.wait()  # twenty sessions open at the same time
                    cur = conn.cursor()
                    for _ in range(10):
                        cur.execute("select @@spid, count(*) from generate_rows(1000)")
                        spid, count = cur.fetchone()
                        if count != 1000:
                            errors.append(count)
                    spids.append(spid)
            except Exception as e:  # reported below with the others
                errors.append(e)

        threads = [threading.Thread(target=client) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(set(spids)), 20)

    def test_generated_rows(self):
        self.cur.execute("select * from generate_rows(1000)")
        rows = self.cur.fetchall()
        self.assertEqual(len(rows), 1000)
        self.assertEqual([d[0] for d in self.cur.description],
                         ["id", "name", "amount", "created", "flag"])
        self.assertEqual(rows[0][0], 1)
        self.assertTrue(any(r[4] is None for r in rows))


if __name__ == "__main__":
    unittest.main(verbosity=2)
