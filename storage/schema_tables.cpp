// Column lists of the product tables, written once with the MySQL type names
// and rendered for each dialect by schema.cpp. Order matters: it is the
// creation order of the table ladder and the column order of every table.
#include "storage/schema_defs.h"

const nv_table_def_t kSchemaTables[] = {
    {"nrvn_s_probe",
     "pbid KEY, guid CHAR(36) NOT NULL UNIQUE, pbname VARCHAR(256) NOT NULL, cert_fingerprint VARCHAR(128) UNIQUE, "
     "version VARCHAR(64), is_local INT NOT NULL, status VARCHAR(32) NOT NULL, last_seen_at BIGINT, "
     "capabilities TEXT, running_config_version INT, desired_config_version INT, last_acked_seq BIGINT, "
     "last_health TEXT, enrolled_at BIGINT, flow_enable INT, flow_nf_port INT, flow_sf_port INT, "
     "flow_period_s INT, flow_topn INT, flow_ship_raw INT, paused INT, auto_update INT"},
    {"nrvn_s_probe_scope",
     "scid KEY, pbid BIGINT NOT NULL, scope_type VARCHAR(32) NOT NULL, scope_value VARCHAR(128) NOT NULL, "
     "address_family VARCHAR(8) NOT NULL, enabled INT NOT NULL"},
    {"nrvn_s_probe_addr",
     "paid KEY, pbid BIGINT NOT NULL, addr VARCHAR(48) NOT NULL, kind VARCHAR(16) NOT NULL, updated_at BIGINT"},
    {"nrvn_s_device_reach",
     "rid KEY, did BIGINT NOT NULL, pbid BIGINT NOT NULL, last_try_at BIGINT, last_ok_at BIGINT, how VARCHAR(48), "
     "detail VARCHAR(160)"},
    {"nrvn_s_appstate", "k VARCHAR(64) NOT NULL PRIMARY KEY, v VARCHAR(2048) NOT NULL"},
    {"nrvn_s_watch_span",
     "wsid KEY, started_at BIGINT NOT NULL, last_seen_at BIGINT NOT NULL, tick_s INT NOT NULL, kind INT NOT NULL, "
     "cycles BIGINT NOT NULL"},
    {"nrvn_s_listener_span",
     "lsid KEY, lname VARCHAR(64) NOT NULL, started_at BIGINT NOT NULL, last_seen_at BIGINT NOT NULL, "
     "tick_s INT NOT NULL, state INT NOT NULL, detail VARCHAR(160)"},
    {"nrvn_s_enroll_token",
     "etid KEY, secret_hash CHAR(64) NOT NULL UNIQUE, created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL, "
     "created_by BIGINT NOT NULL, used_at BIGINT"},
    {"nrvn_s_device",
     "did KEY, guid CHAR(36) NOT NULL UNIQUE, display_name VARCHAR(256) NOT NULL, primary_address VARCHAR(64), "
     "vendor VARCHAR(256), model VARCHAR(256), device_type_id BIGINT, sys_object_id VARCHAR(256), "
     "status VARCHAR(32) NOT NULL, is_monitored INT NOT NULL, is_custom INT NOT NULL, monitored_by_probe_id BIGINT, "
     "first_discovered_at BIGINT, last_seen_at BIGINT, notes TEXT, parent_device_id BIGINT NOT NULL DEFAULT 0, "
     "tree_sequence INT NOT NULL DEFAULT 0, node_kind VARCHAR(64), serial_number VARCHAR(128), "
     "firmware_version VARCHAR(128), os_name VARCHAR(64)"},
    {"nrvn_s_device_address",
     "adid KEY, did BIGINT NOT NULL, ip_address VARCHAR(64) NOT NULL, address_family VARCHAR(8) NOT NULL, "
     "is_primary INT NOT NULL, interface_id BIGINT, first_seen_at BIGINT, last_seen_at BIGINT"},
    {"nrvn_s_maint_window",
     "mwid KEY, mname VARCHAR(128), did BIGINT NOT NULL, starts_at BIGINT NOT NULL, ends_at BIGINT NOT NULL, "
     "created_at BIGINT, created_by BIGINT"},
    {"nrvn_s_device_interface",
     "ifid KEY, did BIGINT NOT NULL, if_index INT, ifname VARCHAR(256), mac_address VARCHAR(32), "
     "if_type VARCHAR(64), admin_status VARCHAR(32), oper_status VARCHAR(32), if_alias VARCHAR(256), "
     "speed_bps BIGINT, hc_counters INT"},
    {"nrvn_s_device_identifier",
     "idid KEY, did BIGINT NOT NULL, identifier_type VARCHAR(32) NOT NULL, ivalue VARCHAR(256) NOT NULL, "
     "source VARCHAR(32), confidence INT, first_seen_at BIGINT, last_seen_at BIGINT"},
    {"nrvn_s_discovered_endpoint",
     "epid KEY, pbid BIGINT NOT NULL, ip_address VARCHAR(64) NOT NULL, raw_identifiers TEXT, "
     "resolved_device_id BIGINT, discovered_at BIGINT NOT NULL"},
    {"nrvn_s_collection_method",
     "mid KEY, code VARCHAR(128) NOT NULL, mname VARCHAR(256) NOT NULL, is_builtin INT NOT NULL, "
     "detail_kind VARCHAR(32) NOT NULL, credential_type VARCHAR(64), config_schema TEXT, created_at BIGINT NOT NULL"},
    {"nrvn_s_credential",
     "cid KEY, cname VARCHAR(256) NOT NULL, credential_type VARCHAR(64) NOT NULL, secret_payload BLOB NOT NULL, "
     "non_secret_config TEXT, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL"},
    {"nrvn_s_device_credential",
     "dcid KEY, did BIGINT NOT NULL, cid BIGINT NOT NULL, mid BIGINT, priority INT NOT NULL"},
    {"nrvn_s_parameter_def",
     "pid KEY, code VARCHAR(128) NOT NULL, pname VARCHAR(256) NOT NULL, pdesc TEXT, mid BIGINT NOT NULL, "
     "value_type VARCHAR(32) NOT NULL, unit VARCHAR(64), is_builtin INT NOT NULL, default_poll_interval INT NOT NULL, "
     "collection_config TEXT, created_by BIGINT, category VARCHAR(32), subcategory VARCHAR(64)"},
    {"nrvn_s_parameter_snmp",
     "sid KEY, pid BIGINT NOT NULL, oid VARCHAR(512) NOT NULL, snmp_index VARCHAR(256), is_walk INT NOT NULL, "
     "max_repetitions INT"},
    {"nrvn_s_parameter_wmi",
     "wid KEY, pid BIGINT NOT NULL, wmi_namespace VARCHAR(256) NOT NULL, wmi_class VARCHAR(256) NOT NULL, "
     "wmi_property VARCHAR(256), wmi_filter TEXT, wql TEXT"},
    {"nrvn_s_param_threshold_default",
     "ptdid KEY, pid BIGINT NOT NULL, severity VARCHAR(32) NOT NULL, operato VARCHAR(16) NOT NULL, "
     "tvalue VARCHAR(256) NOT NULL, tvalue2 VARCHAR(256), duration_seconds INT, trigger_count INT"},
    {"nrvn_s_device_type",
     "dtid KEY, dtname VARCHAR(256) NOT NULL, dtdesc TEXT, match_criteria TEXT, is_builtin INT NOT NULL, "
     "is_custom INT NOT NULL, created_at BIGINT NOT NULL"},
    {"nrvn_s_device_type_param",
     "dtpid KEY, dtid BIGINT NOT NULL, pid BIGINT NOT NULL, default_poll_interval INT, enabled INT NOT NULL"},
    {"nrvn_s_device_type_threshold",
     "dttid KEY, dtpid BIGINT NOT NULL, severity VARCHAR(32) NOT NULL, operato VARCHAR(16) NOT NULL, "
     "tvalue VARCHAR(256) NOT NULL, tvalue2 VARCHAR(256), duration_seconds INT, trigger_count INT, "
     "enabled INT NOT NULL"},
    {"nrvn_s_device_parameter",
     "dpid KEY, did BIGINT NOT NULL, pid BIGINT NOT NULL, source_device_type_id BIGINT, cid BIGINT, "
     "poll_interval INT, collection_config_override TEXT, rate_state TEXT, enabled INT NOT NULL, "
     "last_polled_at BIGINT, last_value VARCHAR(256), last_status VARCHAR(32), avail_role VARCHAR(16), "
     "created_at BIGINT, vantage_pbid BIGINT, primary_dpid BIGINT"},
    {"nrvn_s_threshold",
     "tid KEY, dpid BIGINT NOT NULL, severity VARCHAR(32) NOT NULL, operato VARCHAR(16) NOT NULL, "
     "tvalue VARCHAR(256) NOT NULL, tvalue2 VARCHAR(256), duration_seconds INT, trigger_count INT, "
     "is_default INT NOT NULL, enabled INT NOT NULL"},
    {"nrvn_s_alert",
     "aid KEY, did BIGINT NOT NULL, dpid BIGINT NOT NULL, tid BIGINT, severity VARCHAR(32) NOT NULL, "
     "state VARCHAR(32) NOT NULL, triggered_value VARCHAR(256), message TEXT, raised_at BIGINT NOT NULL, "
     "acknowledged_at BIGINT, acknowledged_by BIGINT, cleared_at BIGINT, suppressed_by BIGINT, notify_pending INT, "
     "last_seen BIGINT, occurrences INT, source_label VARCHAR(256), ev_kind INT, ev_host VARCHAR(256), "
     "ev_source_ip VARCHAR(64), archived INT, assigned_to BIGINT, cleared_by BIGINT, held_at BIGINT"},
    {"nrvn_s_alert_comment",
     "acid KEY, aid BIGINT NOT NULL, author VARCHAR(256), body TEXT, created_at BIGINT NOT NULL, kind VARCHAR(16)"},
    {"nrvn_s_notification_channel",
     "ncid KEY, ntype VARCHAR(32) NOT NULL, ncname VARCHAR(256) NOT NULL, nconfig TEXT, enabled INT NOT NULL, "
     "digest_min INT, fallback_ncid BIGINT"},
    {"nrvn_s_api_token",
     "atid KEY, uid BIGINT NOT NULL, tname VARCHAR(128) NOT NULL, token_prefix VARCHAR(16) NOT NULL, "
     "token_hash CHAR(64) NOT NULL, can_write INT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT, "
     "last_used_at BIGINT, enabled INT NOT NULL"},
    {"nrvn_s_report_schedule",
     "rsid KEY, rname VARCHAR(128) NOT NULL, rtype VARCHAR(32) NOT NULL, period VARCHAR(16) NOT NULL, "
     "at_hour INT NOT NULL, dow INT, dom INT, did BIGINT, ncid BIGINT NOT NULL, enabled INT NOT NULL, "
     "last_sent_at BIGINT"},
    {"nrvn_s_notification_rule",
     "nrid KEY, ncid BIGINT NOT NULL, min_severity VARCHAR(32) NOT NULL, device_filter TEXT, enabled INT NOT NULL, "
     "repeat_min INT, escalate_after INT, escalate_ncid BIGINT, schedule VARCHAR(128), src_mask INT"},
    {"nrvn_s_notification_log",
     "nlid KEY, aid BIGINT NOT NULL, ncid BIGINT NOT NULL, sent_at BIGINT NOT NULL, nstatus VARCHAR(32) NOT NULL, "
     "ndetail TEXT, rsid BIGINT"},
    // The latest sent_at of the log per incident and channel, kept by the
    // log's writer with every row it adds: the reminder pass reads it whole.
    {"nrvn_s_notification_last",
     "aid BIGINT NOT NULL, ncid BIGINT NOT NULL, last_at BIGINT NOT NULL, PRIMARY KEY (aid,ncid)"},
    // A copy of every delivery waiting in the notification sender's queue,
    // keyed by its "queued" log row (a digest's: its window's first), so
    // that a service started again delivers what a kill took out of memory.
    {"nrvn_s_notification_outbox",
     "nlid BIGINT NOT NULL PRIMARY KEY, kind INT NOT NULL, aid BIGINT NOT NULL, ncid BIGINT NOT NULL, "
     "queued_at BIGINT NOT NULL, detail TEXT, subject TEXT, body MEDIUMTEXT, nlids MEDIUMTEXT, run_id BIGINT NOT NULL"},
    // A sensor's incident change stored with it and not yet handed to the
    // channels of its rules: the hand-off removes it in its own transaction.
    {"nrvn_s_notification_handoff",
     "hoid KEY, did BIGINT NOT NULL, dpid BIGINT NOT NULL, prev_status VARCHAR(32), new_status VARCHAR(32), "
     "address TEXT, code TEXT, reading TEXT, unit TEXT, reason TEXT, label TEXT, changed_at BIGINT NOT NULL"},
    {"nrvn_s_event_alert_rule",
     "erid KEY, app VARCHAR(256) NOT NULL, msgid VARCHAR(256) NOT NULL, sev_floor INT NOT NULL, "
     "suppress INT NOT NULL, enabled INT NOT NULL, rname VARCHAR(128) NOT NULL DEFAULT '', "
     "priority INT NOT NULL DEFAULT 100, kind INT NOT NULL DEFAULT -1, host VARCHAR(256), source_ip VARCHAR(64), "
     "sev_override INT NOT NULL DEFAULT -1"},
    {"nrvn_s_user",
     "uid KEY, username VARCHAR(128) NOT NULL UNIQUE, display_name VARCHAR(256), email VARCHAR(256), "
     "password_hash VARCHAR(256), is_active INT NOT NULL, created_at BIGINT NOT NULL, last_login_at BIGINT, "
     "tier VARCHAR(16), is_ldap INT"},
    {"nrvn_s_audit_log",
     "alid KEY, uid BIGINT, action VARCHAR(128) NOT NULL, entity_type VARCHAR(64), entity_id VARCHAR(64), "
     "detail TEXT, ts BIGINT NOT NULL"},
    {"nrvn_s_session",
     "sid KEY, token VARCHAR(64) NOT NULL, uid BIGINT NOT NULL, created_at BIGINT, expires_at BIGINT, "
     "last_seen_at BIGINT, remote_addr VARCHAR(64), tier VARCHAR(16), cookie_issued_at BIGINT"},
    {"nrvn_s_group_rule",
     "grid KEY, gid BIGINT NOT NULL, rule_kind VARCHAR(16) NOT NULL, rule_value VARCHAR(128) NOT NULL, "
     "created_at BIGINT"},
    {"nrvn_s_dependency",
     "did BIGINT NOT NULL PRIMARY KEY, parent_did BIGINT NOT NULL, dsource VARCHAR(16) NOT NULL, updated_at BIGINT"},
    {"nrvn_s_flow_list",
     "flid KEY, kind VARCHAR(16) NOT NULL, pbid BIGINT NOT NULL, subject VARCHAR(64) NOT NULL, "
     "state BIGINT NOT NULL, nvalue BIGINT, svalue VARCHAR(256), seq BIGINT, detail VARCHAR(160), "
     "updated_at BIGINT, updated_by BIGINT"},
    // The one central that writes the database: its run, node and data
    // home, renewed while it runs (storage/central_lease.h).
    {"nrvn_s_central_lease",
     "id INT NOT NULL PRIMARY KEY, holder_run VARCHAR(64) NOT NULL, holder_node VARCHAR(256) NOT NULL, "
     "holder_home VARCHAR(1024) NOT NULL, acquired_at BIGINT NOT NULL, renewed_at BIGINT NOT NULL"},
};

const int kSchemaTableCount = sizeof kSchemaTables / sizeof kSchemaTables[0];

const nv_index_def_t kSchemaIndexes[] = {
    {"idx_nrvn_s_device_identifier_typeval", "nrvn_s_device_identifier", "identifier_type, ivalue(191)",
     "identifier_type, ivalue"},
    {"idx_nrvn_s_device_address_did", "nrvn_s_device_address", "did", nullptr},
    {"idx_nrvn_s_device_address_ip", "nrvn_s_device_address", "ip_address", nullptr},
    {"idx_nrvn_s_device_interface_did", "nrvn_s_device_interface", "did", nullptr},
    {"idx_nrvn_s_device_interface_mac", "nrvn_s_device_interface", "mac_address", nullptr},
    {"idx_nrvn_s_discovered_endpoint_pbid", "nrvn_s_discovered_endpoint", "pbid", nullptr},
    // The discovered-host ingest's look-ups, once per host of a sweep.
    {"idx_nrvn_s_discovered_endpoint_pbid_ip", "nrvn_s_discovered_endpoint", "pbid, ip_address", nullptr},
    {"idx_nrvn_s_discovered_endpoint_resolved", "nrvn_s_discovered_endpoint", "resolved_device_id", nullptr},
    {"idx_nrvn_s_device_primary_address", "nrvn_s_device", "primary_address", nullptr},
    {"idx_nrvn_s_probe_scope_pbid", "nrvn_s_probe_scope", "pbid", nullptr},
    {"idx_nrvn_s_device_credential_did", "nrvn_s_device_credential", "did", nullptr},
    {"idx_nrvn_s_parameter_snmp_pid", "nrvn_s_parameter_snmp", "pid", nullptr},
    {"idx_nrvn_s_parameter_wmi_pid", "nrvn_s_parameter_wmi", "pid", nullptr},
    // Definitions by code, so a look-up of the sensors of named codes starts
    // from the few definitions and reaches their sensors by the index below.
    {"idx_nrvn_s_parameter_def_code", "nrvn_s_parameter_def", "code", nullptr},
    {"idx_nrvn_s_device_parameter_did", "nrvn_s_device_parameter", "did", nullptr},
    // The sensors of one definition (the ping sets of the home page and the
    // like): a definition's rows without scanning every sensor.
    {"idx_nrvn_s_device_parameter_pid", "nrvn_s_device_parameter", "pid", nullptr},
    {"idx_nrvn_s_threshold_dpid", "nrvn_s_threshold", "dpid", nullptr},
    {"idx_nrvn_s_alert_did_state", "nrvn_s_alert", "did, state", nullptr},
    // The open incidents counted by state and severity from the index alone.
    {"idx_nrvn_s_alert_state_severity", "nrvn_s_alert", "state, severity", nullptr},
    {"idx_nrvn_s_alert_comment_aid", "nrvn_s_alert_comment", "aid", nullptr},
    {"idx_nrvn_s_alert_dpid_state", "nrvn_s_alert", "dpid, state", nullptr},
    {"idx_nrvn_s_alert_did_dpid_state", "nrvn_s_alert", "did, dpid, state", nullptr},
    // Covers the reminder pass's latest notice per incident and channel.
    {"idx_nrvn_s_notification_log_aid_ncid_sent", "nrvn_s_notification_log", "aid, ncid, sent_at", nullptr},
    {"idx_nrvn_s_session_token", "nrvn_s_session", "token", nullptr},
    {"idx_nrvn_s_audit_log_ts", "nrvn_s_audit_log", "ts", nullptr},
    // The ticket pages count the incidents each device holds back.
    {"idx_nrvn_s_alert_suppressed_by_state", "nrvn_s_alert", "suppressed_by, state", nullptr},
    // A reach record by its key (device and vantage), once per report the
    // writers' memory does not hold: without it each one scans the table.
    {"idx_nrvn_s_device_reach_did_pbid", "nrvn_s_device_reach", "did, pbid", nullptr},
    // The probe list's device counts read every sighting and every counted
    // device row from these alone, not from the tables' wide rows.
    {"idx_nrvn_s_discovered_endpoint_resolved_pbid", "nrvn_s_discovered_endpoint", "resolved_device_id, pbid", nullptr},
    {"idx_nrvn_s_device_counted", "nrvn_s_device", "node_kind, guid, monitored_by_probe_id, is_monitored", nullptr},
};

const int kSchemaIndexCount = sizeof kSchemaIndexes / sizeof kSchemaIndexes[0];
