# Starts and stops a private MariaDB server for tests and the demo.
# Source this file, then:
#   mariadb_start DIR   # data, socket and log under DIR; exports ZURT_TEST_MYSQL_*
#   mariadb_stop        # stops the server this shell started (by its pid)
# The server listens on 127.0.0.1 at a free port, with a user "zurt" whose
# password is made up at start.

mariadb_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mariadb_start() {
  local dir=$1
  mkdir -p "$dir"
  local datadir=$dir/data sock=$dir/mysqld.sock log=$dir/mysqld.log
  local install_db
  install_db=$(command -v mariadb-install-db || command -v mysql_install_db)
  local server
  server=$(command -v mariadbd || command -v mysqld || echo /usr/sbin/mariadbd)
  [ -x "$server" ] || server=/usr/sbin/mariadbd
  if [ ! -d "$datadir/mysql" ]; then
    # Its own temp folder: bootstraps running side by side in /tmp were seen
    # failing over each other's temporary tables.
    "$install_db" --no-defaults --datadir="$datadir" --user="$(id -un)" --tmpdir="$dir" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log"; return 1; }
  fi
  MARIADB_PORT=$(mariadb_free_port)
  "$server" --no-defaults --datadir="$datadir" --socket="$sock" --port="$MARIADB_PORT" \
    --bind-address=127.0.0.1 --user="$(id -un)" --pid-file="$dir/mysqld.pid" --tmpdir="$dir" \
    --max-connections=4000 --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 \
    --skip-log-bin --log-error="$log" >"$dir/mysqld.out" 2>&1 &
  MARIADB_PID=$!
  local i
  for i in $(seq 1 120); do
    if mariadb --no-defaults -S "$sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then break; fi
    if ! kill -0 "$MARIADB_PID" 2>/dev/null; then cat "$log"; return 1; fi
    sleep 0.5
  done
  MARIADB_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  mariadb --no-defaults -S "$sock" -uroot <<SQL || return 1
CREATE USER IF NOT EXISTS 'zurt'@'127.0.0.1' IDENTIFIED BY '$MARIADB_PASSWORD';
CREATE USER IF NOT EXISTS 'zurt'@'localhost' IDENTIFIED BY '$MARIADB_PASSWORD';
ALTER USER 'zurt'@'127.0.0.1' IDENTIFIED BY '$MARIADB_PASSWORD';
ALTER USER 'zurt'@'localhost' IDENTIFIED BY '$MARIADB_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'zurt'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'zurt'@'localhost' WITH GRANT OPTION;
SQL
  MARIADB_SOCKET=$sock
  export ZURT_TEST_MYSQL_HOST=127.0.0.1 ZURT_TEST_MYSQL_PORT=$MARIADB_PORT \
         ZURT_TEST_MYSQL_USER=zurt ZURT_TEST_MYSQL_PASSWORD=$MARIADB_PASSWORD
}

mariadb_stop() {
  [ -n "${MARIADB_PID:-}" ] || return 0
  kill "$MARIADB_PID" 2>/dev/null || true
  local i
  for i in $(seq 1 60); do kill -0 "$MARIADB_PID" 2>/dev/null || break; sleep 0.5; done
  kill -9 "$MARIADB_PID" 2>/dev/null || true
  MARIADB_PID=
}
