-- The production record of quillo-station on a PostgreSQL server: one row
-- per station run and one per device action, as in the station's SQLite
-- record, with the station's name and a run_uuid on every row (made by the
-- station, so that an upload sent twice lands once). The station makes these
-- tables when they are missing; a DBA may apply this file instead:
--   psql -d DB -f record.sql
-- Times are UTC text as the station writes them: 2026-12-30T15:04:05.123Z.
-- (No semicolon inside a comment: the station splits this file on them.)

CREATE TABLE IF NOT EXISTS station_runs (
    id             BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run_uuid       UUID NOT NULL UNIQUE,
    station        TEXT NOT NULL,
    started        TEXT NOT NULL,
    ended          TEXT,
    host           TEXT,
    tool_version   TEXT,
    config_path    TEXT,
    config_sha256  TEXT,
    action         TEXT
);

CREATE TABLE IF NOT EXISTS device_runs (
    id             BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run_uuid       UUID NOT NULL UNIQUE,
    run_id         BIGINT NOT NULL REFERENCES station_runs(id),
    port           TEXT NOT NULL,
    device_name    TEXT,
    adapter_serial TEXT,
    action         TEXT,
    images         TEXT,
    started        TEXT NOT NULL,
    ended          TEXT,
    result         TEXT CHECK (result IN ('ok', 'failed', 'interrupted')),
    error          TEXT,
    log_path       TEXT,
    config_sha256  TEXT,
    agent_baud     INTEGER
);

CREATE INDEX IF NOT EXISTS device_runs_run_id ON device_runs(run_id);
CREATE INDEX IF NOT EXISTS device_runs_started ON device_runs(started);
