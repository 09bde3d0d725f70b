#!/usr/bin/env python3
"""Runs a command inside a throw-away PostgreSQL cluster of its own, made by Debian's
pg_virtualenv and dropped when the command ends:

    with_postgresql.py COMMAND [ARG...]

The command finds the cluster through PGHOST, PGPORT, PGUSER and PGPASSWORD. The cluster lives
in a temporary folder (-t), also for root, so that tests running at once never meet in
/etc/postgresql, and listens on a port the system has just handed out as free rather than
on the first one from 5432 that two clusters being made at once would both pick. The tests
reach it over TCP on localhost."""

import os
import socket
import sys


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: with_postgresql.py COMMAND [ARG...]")
    os.environ["PGPORT"] = str(free_port())
    # Nothing in /var/run/postgresql, which only a started system cluster is sure to have
    # made and where every cluster named 15/regress would write the same PID file: its socket
    # in /tmp, its second PID file in its own data folder.
    os.execvp("pg_virtualenv", ["pg_virtualenv", "-t", "-o", "unix_socket_directories=/tmp",
                                "-o", "external_pid_file=external.pid", "--"] + sys.argv[1:])


if __name__ == "__main__":
    main()
