-- The test backend's database: accounts with salted password hashes and
-- expiring random tokens (schema auth, reached only through its functions),
-- the fourteen synced tables and usage_events (schema public, owner-only
-- under forced row-level security), one logical and one physical
-- replication slot.
-- Loaded once by the fixture as the cluster's superuser.
\set ON_ERROR_STOP on
SET client_min_messages = warning;

CREATE EXTENSION pgcrypto;

-- The HTTP server logs in as kb_server: no superuser, owner of nothing. It
-- runs each table request as kb_authenticated (a checked user token) or
-- kb_anon (the public key alone, which may touch no table).
CREATE ROLE kb_server LOGIN NOSUPERUSER NOINHERIT NOCREATEDB NOCREATEROLE;
CREATE ROLE kb_authenticated NOLOGIN;
CREATE ROLE kb_anon NOLOGIN;
GRANT kb_authenticated, kb_anon TO kb_server;
REVOKE ALL ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO kb_server, kb_authenticated, kb_anon;

-- Accounts ------------------------------------------------------------------
CREATE SCHEMA auth;
REVOKE ALL ON SCHEMA auth FROM PUBLIC;
GRANT USAGE ON SCHEMA auth TO kb_server;

CREATE TABLE auth.users (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    email text NOT NULL UNIQUE,
    password_hash text NOT NULL,
    confirmed boolean NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE auth.sessions (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id uuid NOT NULL REFERENCES auth.users ON DELETE CASCADE,
    revoked boolean NOT NULL DEFAULT false
);
-- Tokens are kept as SHA-256 digests only.
CREATE TABLE auth.tokens (
    token_hash text PRIMARY KEY,
    kind text NOT NULL CHECK (kind IN ('access', 'refresh')),
    session_id uuid NOT NULL REFERENCES auth.sessions ON DELETE CASCADE,
    expires_at timestamptz,
    used boolean NOT NULL DEFAULT false
);

CREATE FUNCTION auth.digest_of(token text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT encode(public.digest(token, 'sha256'), 'hex') $$;

CREATE FUNCTION auth.failure(code text, message text) RETURNS jsonb
LANGUAGE sql IMMUTABLE AS $$ SELECT jsonb_build_object('error_code', code, 'msg', message) $$;

-- A fresh access and refresh token for the session, as the sign-in answer.
CREATE FUNCTION auth.issue(p_session uuid, p_lifetime integer) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
DECLARE
    access text := encode(public.gen_random_bytes(32), 'hex');
    refresh text := encode(public.gen_random_bytes(32), 'hex');
    expires timestamptz := now() + make_interval(secs => p_lifetime);
    account auth.users;
BEGIN
    SELECT u.* INTO account FROM auth.users u JOIN auth.sessions s ON s.user_id = u.id WHERE s.id = p_session;
    INSERT INTO auth.tokens VALUES (auth.digest_of(access), 'access', p_session, expires, false);
    INSERT INTO auth.tokens VALUES (auth.digest_of(refresh), 'refresh', p_session, NULL, false);
    RETURN jsonb_build_object(
        'access_token', access, 'token_type', 'bearer', 'expires_in', p_lifetime,
        'expires_at', floor(extract(epoch FROM expires))::bigint, 'refresh_token', refresh,
        'user', jsonb_build_object('id', account.id, 'email', account.email));
END $$;

CREATE FUNCTION auth.sign_up(p_email text, p_password text, p_confirm boolean, p_lifetime integer) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
DECLARE
    account uuid;
    session uuid;
BEGIN
    IF p_email IS NULL OR p_email !~ '^[^@\s]+@[^@\s]+$' THEN
        RETURN auth.failure('validation_failed', 'Unable to validate email address: invalid format');
    END IF;
    IF p_password IS NULL OR length(p_password) < 6 THEN
        RETURN auth.failure('weak_password', 'Password should be at least 6 characters.');
    END IF;
    IF EXISTS (SELECT 1 FROM auth.users WHERE email = lower(p_email)) THEN
        RETURN auth.failure('user_already_exists', 'User already registered');
    END IF;
    INSERT INTO auth.users (email, password_hash, confirmed)
    VALUES (lower(p_email), public.crypt(p_password, public.gen_salt('bf', 6)), NOT p_confirm)
    RETURNING id INTO account;
    IF p_confirm THEN
        RETURN jsonb_build_object('id', account, 'email', lower(p_email), 'confirmation_sent_at', now());
    END IF;
    INSERT INTO auth.sessions (user_id) VALUES (account) RETURNING id INTO session;
    RETURN auth.issue(session, p_lifetime);
END $$;

CREATE FUNCTION auth.sign_in(p_email text, p_password text, p_lifetime integer) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
DECLARE
    account auth.users;
    session uuid;
BEGIN
    SELECT * INTO account FROM auth.users WHERE email = lower(p_email);
    IF NOT FOUND OR account.password_hash <> public.crypt(coalesce(p_password, ''), account.password_hash) THEN
        RETURN auth.failure('invalid_credentials', 'Invalid login credentials');
    END IF;
    IF NOT account.confirmed THEN
        RETURN auth.failure('email_not_confirmed', 'Email not confirmed');
    END IF;
    INSERT INTO auth.sessions (user_id) VALUES (account.id) RETURNING id INTO session;
    RETURN auth.issue(session, p_lifetime);
END $$;

-- Refresh tokens are single-use: a second use revokes the whole session.
CREATE FUNCTION auth.refresh(p_token text, p_lifetime integer) RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
DECLARE
    found_token auth.tokens;
BEGIN
    SELECT t.* INTO found_token FROM auth.tokens t JOIN auth.sessions s ON s.id = t.session_id
    WHERE t.token_hash = auth.digest_of(coalesce(p_token, '')) AND t.kind = 'refresh' AND NOT s.revoked
    FOR UPDATE OF t;
    IF NOT FOUND THEN
        RETURN auth.failure('refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    END IF;
    IF found_token.used THEN
        UPDATE auth.sessions SET revoked = true WHERE id = found_token.session_id;
        RETURN auth.failure('refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    END IF;
    UPDATE auth.tokens SET used = true WHERE token_hash = found_token.token_hash;
    RETURN auth.issue(found_token.session_id, p_lifetime);
END $$;

-- The user id of a valid access token, or NULL.
CREATE FUNCTION auth.user_of(p_token text) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
    SELECT s.user_id::text FROM auth.tokens t JOIN auth.sessions s ON s.id = t.session_id
    WHERE t.token_hash = auth.digest_of(coalesce(p_token, '')) AND t.kind = 'access' AND NOT s.revoked
      AND t.expires_at > now()
$$;

CREATE FUNCTION auth.log_out(p_token text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, auth AS $$
BEGIN
    UPDATE auth.sessions SET revoked = true
    WHERE NOT revoked AND id = (SELECT session_id FROM auth.tokens
                                WHERE token_hash = auth.digest_of(coalesce(p_token, '')) AND kind = 'access'
                                  AND expires_at > now());
    RETURN FOUND;
END $$;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA auth FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.sign_up(text, text, boolean, integer), auth.sign_in(text, text, integer),
    auth.refresh(text, integer), auth.user_of(text), auth.log_out(text) TO kb_server;

-- The synced tables -------------------------------------------------------
CREATE TABLE public.dives (
    id text PRIMARY KEY, owner_id text NOT NULL,
    dc_serial bigint, dc_dive_number bigint, start_time bigint NOT NULL, end_time bigint,
    utc_offset_minutes bigint, duration_seconds bigint, max_depth_mm bigint, dive_mode bigint, deco_model bigint,
    gf_low bigint, gf_high bigint, atmospheric_pressure_mbar bigint, water_density bigint, log_version bigint,
    dc_model bigint, dc_firmware bigint, sample_interval_ms bigint, gas_mixes_json text, tanks_json text,
    sensor_calibration_json text, configured_stack_seconds bigint, stack_remaining_at_start_seconds bigint,
    stack_remaining_at_end_seconds bigint, parser_version bigint, imported_at bigint, subsurface_uploaded_at bigint,
    deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_samples (
    id text PRIMARY KEY REFERENCES public.dives (id), owner_id text NOT NULL,
    sample_count bigint, depth_blob text, temperature_blob text, ppo2_blob text, cell_mv0_blob text,
    cell_mv1_blob text, cell_mv2_blob text, setpoint_blob text, cns_blob text, deco_depth_blob text,
    deco_time_blob text, tts_blob text, gas_mix_idx_blob text, status_blob text, tank_pressures_blob text,
    created_at bigint, updated_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_merge_links (
    id text PRIMARY KEY REFERENCES public.dives (id), owner_id text NOT NULL,
    group_id text, created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_annotations (
    id text PRIMARY KEY, owner_id text NOT NULL,
    dive_id text, site_name varchar(200), site_latitude_e5 bigint, site_longitude_e5 bigint, notes text,
    buddies_json jsonb, tags_json jsonb, rating integer CHECK (rating BETWEEN 0 AND 5), conditions text,
    divemaster text, display_deco_algorithm text, user_dive_number bigint, suit text, undersuit text,
    weight_system text, dpv text, camera text, visibility bigint, wavesize bigint, current bigint, surge bigint,
    chill bigint, air_temp_c double precision, water_temp_c double precision, weights_json jsonb,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.cylinders (
    id text PRIMARY KEY, owner_id text NOT NULL,
    label varchar(64) NOT NULL, role text, bailout_order bigint, volume_liters double precision CHECK (volume_liters > 0),
    working_pressure_bar bigint, notes text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_bailout_carry (
    id text PRIMARY KEY, owner_id text NOT NULL,
    dive_id text REFERENCES public.dives (id), cylinder_id text REFERENCES public.cylinders (id), gas_mix text,
    fill_pressure_bar bigint, bailout_order bigint,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.gas_analyses (
    id text PRIMARY KEY, owner_id text NOT NULL,
    cylinder_id text, analysed_by text, analysed_at bigint, o2_percent double precision, he_percent double precision,
    fill_pressure_bar double precision, temp_c double precision, baro_hpa double precision, mod_ppo2s text,
    stable bigint, notes text, target_o2_percent bigint, target_he_percent bigint, gas_role text,
    needs_signoff bigint, capture_source text, bridge_record_id text, analysed_for text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.oxygen_cells (
    id text PRIMARY KEY, owner_id text NOT NULL,
    slot integer, label text, installed_date bigint, retired_date bigint, notes text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.scrubber_sessions (
    id text PRIMARY KEY, owner_id text NOT NULL,
    started_date bigint, total_minutes bigint CHECK (total_minutes >= 0), media_type text, notes text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.pressure_mappings (
    id text PRIMARY KEY, owner_id text NOT NULL,
    dive_computer_id text, channel_index bigint, cylinder_id text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_cylinders (
    id text PRIMARY KEY, owner_id text NOT NULL,
    dive_id text, gas_mix_index bigint, cylinder_id text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_computers (
    id text PRIMARY KEY, owner_id text NOT NULL,
    serial bigint, model bigint, firmware_version bigint, nickname text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint,
    UNIQUE (owner_id, serial)
);
CREATE TABLE public.dive_attachments (
    id text PRIMARY KEY, owner_id text NOT NULL,
    parent_kind text, parent_id text, kind text, title text, description text, display_order bigint,
    storage_key text, mime_type text, size_bytes bigint, original_filename text, checksum_sha256 text,
    upload_state bigint, upload_attempts bigint, url text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.dive_plans (
    id text PRIMARY KEY, owner_id text NOT NULL,
    name text, mode text, gases_json text, segments_json text, bailout_json text, settings_json text, notes text,
    created_at bigint, updated_at bigint, deleted_at bigint, version bigint, sync_status bigint
);
CREATE TABLE public.usage_events (
    id uuid PRIMARY KEY DEFAULT gen_random_uuid(), owner_id text NOT NULL,
    event_name text NOT NULL, properties jsonb, created_at timestamptz NOT NULL DEFAULT now()
);

-- A report a test shapes in place of the cluster's slots: while the caller
-- owns rows here, sync_health_check answers with their report rows in
-- position order (a NULL report row is left out, so a test can ask for an
-- empty report). Owner-only like every table, so tests side by side never
-- see each other's reports.
CREATE TABLE public.sync_health_test_slots (
    id text PRIMARY KEY, owner_id text NOT NULL, position integer NOT NULL, report_row jsonb
);

-- The server's requests change updated_at only when the client sends it; a
-- trigger stamps when the backend received a row.
ALTER TABLE public.usage_events ADD COLUMN received_at timestamptz;
CREATE FUNCTION public.stamp_received() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.received_at := now();
    RETURN NEW;
END $$;
CREATE TRIGGER usage_events_received BEFORE INSERT ON public.usage_events
    FOR EACH ROW EXECUTE FUNCTION public.stamp_received();

-- Owner-only: every table, for every command, even for its owner.
DO $$
DECLARE
    name text;
BEGIN
    FOR name IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' LOOP
        EXECUTE format('ALTER TABLE public.%I ENABLE ROW LEVEL SECURITY', name);
        EXECUTE format('ALTER TABLE public.%I FORCE ROW LEVEL SECURITY', name);
        EXECUTE format('CREATE POLICY owner_only ON public.%I FOR ALL TO kb_authenticated '
                       'USING (owner_id = current_setting(''kb.uid'', true)) '
                       'WITH CHECK (owner_id = current_setting(''kb.uid'', true))', name);
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON public.%I TO kb_authenticated', name);
    END LOOP;
END $$;

-- Remote procedures -------------------------------------------------------
REVOKE ALL ON SCHEMA public FROM kb_server;
GRANT USAGE ON SCHEMA public TO kb_server;

-- The harness's own, called through the admin key only: every row of these
-- dives goes, whoever owns it. Dive ids are made from the computer's serial,
-- the dive's number and its start, so a test repeated against one backend
-- imports the same ids again under a new account, which the rows of the
-- earlier account would refuse.
CREATE FUNCTION public.admin_forget_dives(ids text[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    DELETE FROM public.dive_bailout_carry WHERE dive_id = ANY (ids);
    DELETE FROM public.dive_cylinders WHERE dive_id = ANY (ids);
    DELETE FROM public.dive_annotations WHERE dive_id = ANY (ids);
    DELETE FROM public.dive_attachments WHERE parent_id = ANY (ids);
    DELETE FROM public.dive_merge_links WHERE id = ANY (ids);
    DELETE FROM public.dive_samples WHERE id = ANY (ids);
    DELETE FROM public.dives WHERE id = ANY (ids);
END $$;
REVOKE ALL ON FUNCTION public.admin_forget_dives(text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.admin_forget_dives(text[]) TO kb_server;

-- The replication slots and how much write-ahead log each keeps, or the
-- caller's test report when there is one. The definer reads the test table
-- past its row-level security, so the owner filter is written out.
CREATE FUNCTION public.sync_health_check() RETURNS jsonb
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
    SELECT CASE WHEN EXISTS (SELECT 1 FROM public.sync_health_test_slots t
                             WHERE t.owner_id = current_setting('kb.uid', true))
    THEN (SELECT coalesce(jsonb_agg(t.report_row ORDER BY t.position) FILTER (WHERE t.report_row IS NOT NULL),
                          '[]'::jsonb)
          FROM public.sync_health_test_slots t WHERE t.owner_id = current_setting('kb.uid', true))
    ELSE (SELECT coalesce(jsonb_agg(jsonb_build_object(
              'slot_name', slot_name, 'active', active, 'wal_status', wal_status,
              'retained_mb', round(pg_wal_lsn_diff(pg_current_wal_lsn(), restart_lsn) / 1048576.0, 3))
              ORDER BY slot_name), '[]'::jsonb)
          FROM pg_replication_slots)
    END
$$;

-- Echoes its arguments with the caller's id: for round trips of JSON.
CREATE FUNCTION public.echo_args(payload jsonb DEFAULT NULL, note text DEFAULT NULL) RETURNS jsonb
LANGUAGE sql STABLE AS $$
    SELECT jsonb_build_object('payload', payload, 'note', note, 'uid', current_setting('kb.uid', true))
$$;

REVOKE ALL ON FUNCTION public.sync_health_check(), public.echo_args(jsonb, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.sync_health_check(), public.echo_args(jsonb, text) TO kb_authenticated;

SELECT pg_create_logical_replication_slot('keelbright_sync', 'pgoutput');
-- A standby's physical slot, reserving WAL from now on (wal_status
-- "reserved") though no standby ever connects.
SELECT pg_create_physical_replication_slot('replica_standby', true);
