CREATE TABLE nrvn_s_probe (pbid BIGINT NOT NULL IDENTITY PRIMARY KEY, guid NCHAR(36) NOT NULL UNIQUE, pbname NVARCHAR(256) NOT NULL, cert_fingerprint NVARCHAR(128) NULL UNIQUE, version NVARCHAR(64) NULL, is_local INT NOT NULL, status NVARCHAR(32) NOT NULL, last_seen_at BIGINT NULL, capabilities NVARCHAR(MAX) NULL, running_config_version INT NULL, desired_config_version INT NULL, last_acked_seq BIGINT NULL, last_health NVARCHAR(MAX) NULL, enrolled_at BIGINT NULL, flow_enable INT NULL, flow_nf_port INT NULL, flow_sf_port INT NULL, flow_period_s INT NULL, flow_topn INT NULL, flow_ship_raw INT NULL, paused INT NULL, auto_update INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_probe' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_probe_scope (scid BIGINT NOT NULL IDENTITY PRIMARY KEY, pbid BIGINT NOT NULL, scope_type NVARCHAR(32) NOT NULL, scope_value NVARCHAR(128) NOT NULL, address_family NVARCHAR(8) NOT NULL, enabled INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_probe_scope' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_probe_addr (paid BIGINT NOT NULL IDENTITY PRIMARY KEY, pbid BIGINT NOT NULL, addr NVARCHAR(48) NOT NULL, kind NVARCHAR(16) NOT NULL, updated_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_probe_addr' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_reach (rid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, pbid BIGINT NOT NULL, last_try_at BIGINT NULL, last_ok_at BIGINT NULL, how NVARCHAR(48) NULL, detail NVARCHAR(160) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_reach' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_appstate (k NVARCHAR(64) NOT NULL PRIMARY KEY, v NVARCHAR(2048) NOT NULL)
SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_appstate' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_watch_span (wsid BIGINT NOT NULL IDENTITY PRIMARY KEY, started_at BIGINT NOT NULL, last_seen_at BIGINT NOT NULL, tick_s INT NOT NULL, kind INT NOT NULL, cycles BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_watch_span' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_listener_span (lsid BIGINT NOT NULL IDENTITY PRIMARY KEY, lname NVARCHAR(64) NOT NULL, started_at BIGINT NOT NULL, last_seen_at BIGINT NOT NULL, tick_s INT NOT NULL, state INT NOT NULL, detail NVARCHAR(160) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_listener_span' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_enroll_token (etid BIGINT IDENTITY(1,1) PRIMARY KEY, secret_hash NCHAR(64) NOT NULL UNIQUE, created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL, created_by BIGINT NOT NULL, used_at BIGINT NULL)
SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_enroll_token' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device (did BIGINT NOT NULL IDENTITY PRIMARY KEY, guid NCHAR(36) NOT NULL UNIQUE, display_name NVARCHAR(256) NOT NULL, primary_address NVARCHAR(64) NULL, vendor NVARCHAR(256) NULL, model NVARCHAR(256) NULL, device_type_id BIGINT NULL, sys_object_id NVARCHAR(256) NULL, status NVARCHAR(32) NOT NULL, is_monitored INT NOT NULL, is_custom INT NOT NULL, monitored_by_probe_id BIGINT NULL, first_discovered_at BIGINT NULL, last_seen_at BIGINT NULL, notes NVARCHAR(MAX) NULL, parent_device_id BIGINT NOT NULL DEFAULT 0, tree_sequence INT NOT NULL DEFAULT 0, node_kind NVARCHAR(64) NULL, serial_number NVARCHAR(128) NULL, firmware_version NVARCHAR(128) NULL, os_name NVARCHAR(64) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_address (adid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, ip_address NVARCHAR(64) NOT NULL, address_family NVARCHAR(8) NOT NULL, is_primary INT NOT NULL, interface_id BIGINT NULL, first_seen_at BIGINT NULL, last_seen_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_address' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_maint_window (mwid BIGINT IDENTITY(1,1) PRIMARY KEY, mname NVARCHAR(128) NULL, did BIGINT NOT NULL, starts_at BIGINT NOT NULL, ends_at BIGINT NOT NULL, created_at BIGINT NULL, created_by BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_maint_window' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_interface (ifid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, if_index INT NULL, ifname NVARCHAR(256) NULL, mac_address NVARCHAR(32) NULL, if_type NVARCHAR(64) NULL, admin_status NVARCHAR(32) NULL, oper_status NVARCHAR(32) NULL, if_alias NVARCHAR(256) NULL, speed_bps BIGINT NULL, hc_counters INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_interface' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_identifier (idid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, identifier_type NVARCHAR(32) NOT NULL, ivalue NVARCHAR(256) NOT NULL, source NVARCHAR(32) NULL, confidence INT NULL, first_seen_at BIGINT NULL, last_seen_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_identifier' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_discovered_endpoint (epid BIGINT NOT NULL IDENTITY PRIMARY KEY, pbid BIGINT NOT NULL, ip_address NVARCHAR(64) NOT NULL, raw_identifiers NVARCHAR(MAX) NULL, resolved_device_id BIGINT NULL, discovered_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_discovered_endpoint' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_collection_method (mid BIGINT NOT NULL IDENTITY PRIMARY KEY, code NVARCHAR(128) NOT NULL, mname NVARCHAR(256) NOT NULL, is_builtin INT NOT NULL, detail_kind NVARCHAR(32) NOT NULL, credential_type NVARCHAR(64) NULL, config_schema NVARCHAR(MAX) NULL, created_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_collection_method' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_credential (cid BIGINT NOT NULL IDENTITY PRIMARY KEY, cname NVARCHAR(256) NOT NULL, credential_type NVARCHAR(64) NOT NULL, secret_payload VARBINARY(MAX) NOT NULL, non_secret_config NVARCHAR(MAX) NULL, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_credential' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_credential (dcid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, cid BIGINT NOT NULL, mid BIGINT NULL, priority INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_credential' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_parameter_def (pid BIGINT NOT NULL IDENTITY PRIMARY KEY, code NVARCHAR(128) NOT NULL, pname NVARCHAR(256) NOT NULL, pdesc NVARCHAR(MAX) NULL, mid BIGINT NOT NULL, value_type NVARCHAR(32) NOT NULL, unit NVARCHAR(64) NULL, is_builtin INT NOT NULL, default_poll_interval INT NOT NULL, collection_config NVARCHAR(MAX) NULL, created_by BIGINT NULL, category NVARCHAR(32) NULL, subcategory NVARCHAR(64) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_parameter_def' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_parameter_snmp (sid BIGINT NOT NULL IDENTITY PRIMARY KEY, pid BIGINT NOT NULL, oid NVARCHAR(512) NOT NULL, snmp_index NVARCHAR(256) NULL, is_walk INT NOT NULL, max_repetitions INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_parameter_snmp' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_parameter_wmi (wid BIGINT NOT NULL IDENTITY PRIMARY KEY, pid BIGINT NOT NULL, wmi_namespace NVARCHAR(256) NOT NULL, wmi_class NVARCHAR(256) NOT NULL, wmi_property NVARCHAR(256) NULL, wmi_filter NVARCHAR(MAX) NULL, wql NVARCHAR(MAX) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_parameter_wmi' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_param_threshold_default (ptdid BIGINT NOT NULL IDENTITY PRIMARY KEY, pid BIGINT NOT NULL, severity NVARCHAR(32) NOT NULL, operato NVARCHAR(16) NOT NULL, tvalue NVARCHAR(256) NOT NULL, tvalue2 NVARCHAR(256) NULL, duration_seconds INT NULL, trigger_count INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_param_threshold_default' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_type (dtid BIGINT NOT NULL IDENTITY PRIMARY KEY, dtname NVARCHAR(256) NOT NULL, dtdesc NVARCHAR(MAX) NULL, match_criteria NVARCHAR(MAX) NULL, is_builtin INT NOT NULL, is_custom INT NOT NULL, created_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_type' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_type_param (dtpid BIGINT NOT NULL IDENTITY PRIMARY KEY, dtid BIGINT NOT NULL, pid BIGINT NOT NULL, default_poll_interval INT NULL, enabled INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_type_param' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_type_threshold (dttid BIGINT NOT NULL IDENTITY PRIMARY KEY, dtpid BIGINT NOT NULL, severity NVARCHAR(32) NOT NULL, operato NVARCHAR(16) NOT NULL, tvalue NVARCHAR(256) NOT NULL, tvalue2 NVARCHAR(256) NULL, duration_seconds INT NULL, trigger_count INT NULL, enabled INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_type_threshold' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_device_parameter (dpid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, pid BIGINT NOT NULL, source_device_type_id BIGINT NULL, cid BIGINT NULL, poll_interval INT NULL, collection_config_override NVARCHAR(MAX) NULL, rate_state NVARCHAR(MAX) NULL, enabled INT NOT NULL, last_polled_at BIGINT NULL, last_value NVARCHAR(256) NULL, last_status NVARCHAR(32) NULL, avail_role NVARCHAR(16) NULL, created_at BIGINT NULL, vantage_pbid BIGINT NULL, primary_dpid BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_parameter' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_threshold (tid BIGINT NOT NULL IDENTITY PRIMARY KEY, dpid BIGINT NOT NULL, severity NVARCHAR(32) NOT NULL, operato NVARCHAR(16) NOT NULL, tvalue NVARCHAR(256) NOT NULL, tvalue2 NVARCHAR(256) NULL, duration_seconds INT NULL, trigger_count INT NULL, is_default INT NOT NULL, enabled INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_threshold' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_alert (aid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, dpid BIGINT NOT NULL, tid BIGINT NULL, severity NVARCHAR(32) NOT NULL, state NVARCHAR(32) NOT NULL, triggered_value NVARCHAR(256) NULL, message NVARCHAR(MAX) NULL, raised_at BIGINT NOT NULL, acknowledged_at BIGINT NULL, acknowledged_by BIGINT NULL, cleared_at BIGINT NULL, suppressed_by BIGINT NULL, notify_pending INT NULL, last_seen BIGINT NULL, occurrences INT NULL, source_label NVARCHAR(256) NULL, ev_kind INT NULL, ev_host NVARCHAR(256) NULL, ev_source_ip NVARCHAR(64) NULL, archived INT NULL, assigned_to BIGINT NULL, cleared_by BIGINT NULL, held_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_alert' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_alert_comment (acid BIGINT NOT NULL IDENTITY PRIMARY KEY, aid BIGINT NOT NULL, author NVARCHAR(256) NULL, body NVARCHAR(MAX) NULL, created_at BIGINT NOT NULL, kind NVARCHAR(16) NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_alert_comment' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_channel (ncid BIGINT NOT NULL IDENTITY PRIMARY KEY, ntype NVARCHAR(32) NOT NULL, ncname NVARCHAR(256) NOT NULL, nconfig NVARCHAR(MAX) NULL, enabled INT NOT NULL, digest_min INT NULL, fallback_ncid BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_channel' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_api_token (atid BIGINT NOT NULL IDENTITY PRIMARY KEY, uid BIGINT NOT NULL, tname NVARCHAR(128) NOT NULL, token_prefix NVARCHAR(16) NOT NULL, token_hash NCHAR(64) NOT NULL, can_write INT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT NULL, last_used_at BIGINT NULL, enabled INT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_api_token' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_report_schedule (rsid BIGINT NOT NULL IDENTITY PRIMARY KEY, rname NVARCHAR(128) NOT NULL, rtype NVARCHAR(32) NOT NULL, period NVARCHAR(16) NOT NULL, at_hour INT NOT NULL, dow INT NULL, dom INT NULL, did BIGINT NULL, ncid BIGINT NOT NULL, enabled INT NOT NULL, last_sent_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_report_schedule' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_rule (nrid BIGINT NOT NULL IDENTITY PRIMARY KEY, ncid BIGINT NOT NULL, min_severity NVARCHAR(32) NOT NULL, device_filter NVARCHAR(MAX) NULL, enabled INT NOT NULL, repeat_min INT NULL, escalate_after INT NULL, escalate_ncid BIGINT NULL, schedule NVARCHAR(128) NULL, src_mask INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_rule' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_log (nlid BIGINT NOT NULL IDENTITY PRIMARY KEY, aid BIGINT NOT NULL, ncid BIGINT NOT NULL, sent_at BIGINT NOT NULL, nstatus NVARCHAR(32) NOT NULL, ndetail NVARCHAR(MAX) NULL, rsid BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_log' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_last (aid BIGINT NOT NULL, ncid BIGINT NOT NULL, last_at BIGINT NOT NULL, PRIMARY KEY (aid,ncid))
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_last' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_outbox (nlid BIGINT NOT NULL PRIMARY KEY, kind INT NOT NULL, aid BIGINT NOT NULL, ncid BIGINT NOT NULL, queued_at BIGINT NOT NULL, detail NVARCHAR(MAX) NULL, subject NVARCHAR(MAX) NULL, body NVARCHAR(MAX) NULL, nlids NVARCHAR(MAX) NULL, run_id BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_outbox' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_notification_handoff (hoid BIGINT NOT NULL IDENTITY PRIMARY KEY, did BIGINT NOT NULL, dpid BIGINT NOT NULL, prev_status NVARCHAR(32) NULL, new_status NVARCHAR(32) NULL, address NVARCHAR(MAX) NULL, code NVARCHAR(MAX) NULL, reading NVARCHAR(MAX) NULL, unit NVARCHAR(MAX) NULL, reason NVARCHAR(MAX) NULL, label NVARCHAR(MAX) NULL, changed_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_notification_handoff' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_event_alert_rule (erid BIGINT NOT NULL IDENTITY PRIMARY KEY, app NVARCHAR(256) NOT NULL, msgid NVARCHAR(256) NOT NULL, sev_floor INT NOT NULL, suppress INT NOT NULL, enabled INT NOT NULL, rname NVARCHAR(128) NOT NULL DEFAULT '', priority INT NOT NULL DEFAULT 100, kind INT NOT NULL DEFAULT -1, host NVARCHAR(256) NULL, source_ip NVARCHAR(64) NULL, sev_override INT NOT NULL DEFAULT -1)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_event_alert_rule' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_user (uid BIGINT NOT NULL IDENTITY PRIMARY KEY, username NVARCHAR(128) NOT NULL UNIQUE, display_name NVARCHAR(256) NULL, email NVARCHAR(256) NULL, password_hash NVARCHAR(256) NULL, is_active INT NOT NULL, created_at BIGINT NOT NULL, last_login_at BIGINT NULL, tier NVARCHAR(16) NULL, is_ldap INT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_user' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_audit_log (alid BIGINT NOT NULL IDENTITY PRIMARY KEY, uid BIGINT NULL, action NVARCHAR(128) NOT NULL, entity_type NVARCHAR(64) NULL, entity_id NVARCHAR(64) NULL, detail NVARCHAR(MAX) NULL, ts BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_audit_log' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_session (sid BIGINT IDENTITY(1,1) PRIMARY KEY, token NVARCHAR(64) NOT NULL, uid BIGINT NOT NULL, created_at BIGINT NULL, expires_at BIGINT NULL, last_seen_at BIGINT NULL, remote_addr NVARCHAR(64) NULL, tier NVARCHAR(16) NULL, cookie_issued_at BIGINT NULL)
SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_session' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_group_rule (grid BIGINT IDENTITY(1,1) PRIMARY KEY, gid BIGINT NOT NULL, rule_kind NVARCHAR(16) NOT NULL, rule_value NVARCHAR(128) NOT NULL, created_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_group_rule' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_dependency (did BIGINT NOT NULL PRIMARY KEY, parent_did BIGINT NOT NULL, dsource NVARCHAR(16) NOT NULL, updated_at BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_dependency' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_flow_list (flid BIGINT NOT NULL IDENTITY PRIMARY KEY, kind NVARCHAR(16) NOT NULL, pbid BIGINT NOT NULL, subject NVARCHAR(64) NOT NULL, state BIGINT NOT NULL, nvalue BIGINT NULL, svalue NVARCHAR(256) NULL, seq BIGINT NULL, detail NVARCHAR(160) NULL, updated_at BIGINT NULL, updated_by BIGINT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_flow_list' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE TABLE nrvn_s_central_lease (id INT NOT NULL PRIMARY KEY, holder_run NVARCHAR(64) NOT NULL, holder_node NVARCHAR(256) NOT NULL, holder_home NVARCHAR(1024) NOT NULL, acquired_at BIGINT NOT NULL, renewed_at BIGINT NOT NULL)
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_central_lease' AND TABLE_SCHEMA = SCHEMA_NAME()

CREATE INDEX idx_nrvn_s_device_identifier_typeval ON nrvn_s_device_identifier (identifier_type, ivalue)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_identifier_typeval' AND object_id = OBJECT_ID('nrvn_s_device_identifier')

CREATE INDEX idx_nrvn_s_device_address_did ON nrvn_s_device_address (did)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_address_did' AND object_id = OBJECT_ID('nrvn_s_device_address')

CREATE INDEX idx_nrvn_s_device_address_ip ON nrvn_s_device_address (ip_address)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_address_ip' AND object_id = OBJECT_ID('nrvn_s_device_address')

CREATE INDEX idx_nrvn_s_device_interface_did ON nrvn_s_device_interface (did)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_interface_did' AND object_id = OBJECT_ID('nrvn_s_device_interface')

CREATE INDEX idx_nrvn_s_device_interface_mac ON nrvn_s_device_interface (mac_address)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_interface_mac' AND object_id = OBJECT_ID('nrvn_s_device_interface')

CREATE INDEX idx_nrvn_s_discovered_endpoint_pbid ON nrvn_s_discovered_endpoint (pbid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_discovered_endpoint_pbid' AND object_id = OBJECT_ID('nrvn_s_discovered_endpoint')

CREATE INDEX idx_nrvn_s_discovered_endpoint_pbid_ip ON nrvn_s_discovered_endpoint (pbid, ip_address)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_discovered_endpoint_pbid_ip' AND object_id = OBJECT_ID('nrvn_s_discovered_endpoint')

CREATE INDEX idx_nrvn_s_discovered_endpoint_resolved ON nrvn_s_discovered_endpoint (resolved_device_id)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_discovered_endpoint_resolved' AND object_id = OBJECT_ID('nrvn_s_discovered_endpoint')

CREATE INDEX idx_nrvn_s_device_primary_address ON nrvn_s_device (primary_address)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_primary_address' AND object_id = OBJECT_ID('nrvn_s_device')

CREATE INDEX idx_nrvn_s_probe_scope_pbid ON nrvn_s_probe_scope (pbid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_probe_scope_pbid' AND object_id = OBJECT_ID('nrvn_s_probe_scope')

CREATE INDEX idx_nrvn_s_device_credential_did ON nrvn_s_device_credential (did)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_credential_did' AND object_id = OBJECT_ID('nrvn_s_device_credential')

CREATE INDEX idx_nrvn_s_parameter_snmp_pid ON nrvn_s_parameter_snmp (pid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_parameter_snmp_pid' AND object_id = OBJECT_ID('nrvn_s_parameter_snmp')

CREATE INDEX idx_nrvn_s_parameter_wmi_pid ON nrvn_s_parameter_wmi (pid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_parameter_wmi_pid' AND object_id = OBJECT_ID('nrvn_s_parameter_wmi')

CREATE INDEX idx_nrvn_s_parameter_def_code ON nrvn_s_parameter_def (code)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_parameter_def_code' AND object_id = OBJECT_ID('nrvn_s_parameter_def')

CREATE INDEX idx_nrvn_s_device_parameter_did ON nrvn_s_device_parameter (did)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_parameter_did' AND object_id = OBJECT_ID('nrvn_s_device_parameter')

CREATE INDEX idx_nrvn_s_device_parameter_pid ON nrvn_s_device_parameter (pid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_parameter_pid' AND object_id = OBJECT_ID('nrvn_s_device_parameter')

CREATE INDEX idx_nrvn_s_threshold_dpid ON nrvn_s_threshold (dpid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_threshold_dpid' AND object_id = OBJECT_ID('nrvn_s_threshold')

CREATE INDEX idx_nrvn_s_alert_did_state ON nrvn_s_alert (did, state)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_did_state' AND object_id = OBJECT_ID('nrvn_s_alert')

CREATE INDEX idx_nrvn_s_alert_state_severity ON nrvn_s_alert (state, severity)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_state_severity' AND object_id = OBJECT_ID('nrvn_s_alert')

CREATE INDEX idx_nrvn_s_alert_comment_aid ON nrvn_s_alert_comment (aid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_comment_aid' AND object_id = OBJECT_ID('nrvn_s_alert_comment')

CREATE INDEX idx_nrvn_s_alert_dpid_state ON nrvn_s_alert (dpid, state)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_dpid_state' AND object_id = OBJECT_ID('nrvn_s_alert')

CREATE INDEX idx_nrvn_s_alert_did_dpid_state ON nrvn_s_alert (did, dpid, state)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_did_dpid_state' AND object_id = OBJECT_ID('nrvn_s_alert')

CREATE INDEX idx_nrvn_s_notification_log_aid_ncid_sent ON nrvn_s_notification_log (aid, ncid, sent_at)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_notification_log_aid_ncid_sent' AND object_id = OBJECT_ID('nrvn_s_notification_log')

CREATE INDEX idx_nrvn_s_session_token ON nrvn_s_session (token)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_session_token' AND object_id = OBJECT_ID('nrvn_s_session')

CREATE INDEX idx_nrvn_s_audit_log_ts ON nrvn_s_audit_log (ts)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_audit_log_ts' AND object_id = OBJECT_ID('nrvn_s_audit_log')

CREATE INDEX idx_nrvn_s_alert_suppressed_by_state ON nrvn_s_alert (suppressed_by, state)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_alert_suppressed_by_state' AND object_id = OBJECT_ID('nrvn_s_alert')

CREATE INDEX idx_nrvn_s_device_reach_did_pbid ON nrvn_s_device_reach (did, pbid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_reach_did_pbid' AND object_id = OBJECT_ID('nrvn_s_device_reach')

CREATE INDEX idx_nrvn_s_discovered_endpoint_resolved_pbid ON nrvn_s_discovered_endpoint (resolved_device_id, pbid)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_discovered_endpoint_resolved_pbid' AND object_id = OBJECT_ID('nrvn_s_discovered_endpoint')

CREATE INDEX idx_nrvn_s_device_counted ON nrvn_s_device (node_kind, guid, monitored_by_probe_id, is_monitored)
SELECT name FROM sys.indexes WHERE name = 'idx_nrvn_s_device_counted' AND object_id = OBJECT_ID('nrvn_s_device')

