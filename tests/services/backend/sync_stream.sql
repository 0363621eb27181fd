-- The change log behind the test backend's replication stream: every write
-- to a synced table leaves one entry per affected owner (PUT with the row as
-- JSON, or REMOVE), and a NOTIFY on channel sync_changes naming the owner.
-- Loaded by the fixture after schema.sql, as the cluster's superuser.
\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE SCHEMA sync;
REVOKE ALL ON SCHEMA sync FROM PUBLIC;
GRANT USAGE ON SCHEMA sync TO kb_server;

CREATE TABLE sync.changes (
    op_id bigserial PRIMARY KEY,
    owner_id text NOT NULL,
    table_name text NOT NULL,
    row_id text NOT NULL,
    op text NOT NULL CHECK (op IN ('PUT', 'REMOVE')),
    row_data jsonb
);
CREATE INDEX changes_by_owner ON sync.changes (owner_id, op_id);

-- Runs as its owner, so the callers' roles need no right on the log.
CREATE FUNCTION sync.record_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, sync AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        INSERT INTO sync.changes (owner_id, table_name, row_id, op) VALUES (OLD.owner_id, TG_TABLE_NAME, OLD.id, 'REMOVE');
        PERFORM pg_notify('sync_changes', OLD.owner_id);
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' THEN
        IF OLD.owner_id IS DISTINCT FROM NEW.owner_id THEN
            INSERT INTO sync.changes (owner_id, table_name, row_id, op)
            VALUES (OLD.owner_id, TG_TABLE_NAME, OLD.id, 'REMOVE');
            PERFORM pg_notify('sync_changes', OLD.owner_id);
        END IF;
    END IF;
    INSERT INTO sync.changes (owner_id, table_name, row_id, op, row_data)
    VALUES (NEW.owner_id, TG_TABLE_NAME, NEW.id, 'PUT', to_jsonb(NEW));
    PERFORM pg_notify('sync_changes', NEW.owner_id);
    RETURN NULL;
END $$;

DO $$
DECLARE
    name text;
BEGIN
    FOREACH name IN ARRAY ARRAY['dive_annotations', 'cylinders', 'dive_bailout_carry', 'dive_merge_links',
        'gas_analyses', 'oxygen_cells', 'scrubber_sessions', 'pressure_mappings', 'dive_cylinders',
        'dive_computers', 'dives', 'dive_attachments', 'dive_plans', 'dive_samples'] LOOP
        EXECUTE format('CREATE TRIGGER sync_changes AFTER INSERT OR UPDATE OR DELETE ON public.%I '
                       'FOR EACH ROW EXECUTE FUNCTION sync.record_change()', name);
    END LOOP;
END $$;

-- The owner's entries after one op id, oldest first, each as the JSON object
-- the stream sends.
CREATE FUNCTION sync.changes_after(p_owner text, p_after bigint)
RETURNS TABLE (op_id bigint, line text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, sync AS $$
    SELECT c.op_id, jsonb_build_object('op_id', c.op_id, 'op', c.op, 'type', c.table_name, 'id', c.row_id,
                                       'data', c.row_data)::text
    FROM sync.changes c WHERE c.owner_id = p_owner AND c.op_id > coalesce(p_after, 0) ORDER BY c.op_id
$$;

REVOKE ALL ON FUNCTION sync.record_change(), sync.changes_after(text, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION sync.changes_after(text, bigint) TO kb_server;
