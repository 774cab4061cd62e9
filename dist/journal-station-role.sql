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
-- A claim is taken, given back, or taken over once its station is gone; what was written is in the journal.
GRANT SELECT, INSERT, DELETE ON claims TO setupdevice_station;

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
-- Only a started entry takes its result; a finished one is history.
DROP POLICY IF EXISTS station_finish ON journal;
CREATE POLICY station_finish ON journal FOR UPDATE TO setupdevice_station
    USING (result = 'начата') WITH CHECK (true);
