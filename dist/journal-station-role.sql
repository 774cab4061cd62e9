-- The role of a production-line station in a PostgreSQL journal: it claims table rows, adds entries and
-- finishes those still started, and can neither delete an entry nor alter one that is finished.
-- Run it as the journal's owner once the schema is there (the first program run as the owner makes it):
--   psql "postgresql://OWNER@HOST/DATABASE?sslmode=verify-full" -v ON_ERROR_STOP=1 -f journal-station-role.sql
-- then give each station a login of the role:
--   CREATE ROLE line1 LOGIN PASSWORD '...' IN ROLE setupdevice_station;
-- Running it again is harmless.
SET client_encoding = 'UTF8';

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'setupdevice_station') THEN
        CREATE ROLE setupdevice_station NOLOGIN;
    END IF;
END
$$;

-- The schema is the owner's: a station reads its version and never makes or moves it.
GRANT SELECT ON schema_version TO setupdevice_station;
GRANT SELECT, INSERT ON batches TO setupdevice_station;
-- A claim is taken, renewed, given back, or taken over once its station is gone; what was written is in the
-- journal.
GRANT SELECT, INSERT, DELETE ON claims TO setupdevice_station;
GRANT UPDATE (renewed) ON claims TO setupdevice_station;
-- A row found in two modems is noted, never undone; each row of a batch is kept by its content.
GRANT SELECT, INSERT ON conflicts TO setupdevice_station;
GRANT SELECT, INSERT ON batch_rows TO setupdevice_station;

-- Entries: read, added, and their result set; no DELETE, and no other column changes.
GRANT SELECT, INSERT ON journal TO setupdevice_station;
GRANT UPDATE (result, error) ON journal TO setupdevice_station;
GRANT USAGE ON SEQUENCE journal_id_seq TO setupdevice_station;

ALTER TABLE journal ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_read ON journal;
CREATE POLICY station_read ON journal FOR SELECT TO setupdevice_station USING (true);
-- A new entry is a write about to start, or a refusal.
DROP POLICY IF EXISTS station_add ON journal;
CREATE POLICY station_add ON journal FOR INSERT TO setupdevice_station
    WITH CHECK (result IN ('начата', 'отказ'));
-- Only a started entry takes its result (or one closed as interrupted, whose result came late), and only a
-- result the programs know; a finished one is history.
DROP POLICY IF EXISTS station_finish ON journal;
CREATE POLICY station_finish ON journal FOR UPDATE TO setupdevice_station
    USING (result IN ('начата', 'прервана'))
    WITH CHECK (result IN ('записан', 'ошибка', 'отказ', 'прервана', 'конфликт'));

-- Claims: a station takes them in its own login, renews and gives back its own, and takes over or gives
-- back another's only once it is stale: not renewed for the claim time-out (600 s, as the programs count
-- it) by the server's clock, and with no write started under it.
ALTER TABLE claims ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_read ON claims;
CREATE POLICY station_read ON claims FOR SELECT TO setupdevice_station USING (true);
DROP POLICY IF EXISTS station_claim ON claims;
CREATE POLICY station_claim ON claims FOR INSERT TO setupdevice_station WITH CHECK (login = current_user);
DROP POLICY IF EXISTS station_renew ON claims;
CREATE POLICY station_renew ON claims FOR UPDATE TO setupdevice_station
    USING (login = current_user) WITH CHECK (login = current_user);
DROP POLICY IF EXISTS station_release ON claims;
CREATE POLICY station_release ON claims FOR DELETE TO setupdevice_station
    USING (login = current_user
           OR (renewed < to_char((now() AT TIME ZONE 'UTC') - interval '600 seconds',
                                 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
               AND NOT EXISTS (SELECT 1 FROM journal
                               WHERE journal.batch = claims.batch AND journal.table_row = claims.table_row
                                     AND journal.result = 'начата')));
