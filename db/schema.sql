-- Database schema of the ride portal back end, for MariaDB 10.11 (utf8mb4, InnoDB).
--
-- The service never creates or changes the schema: an operator's database must hold these tables
-- and views, and the lookup rows whose keys the service names. The test and run commands load
-- this file into their local server:  mariadb [options] DBNAME < db/schema.sql
--
-- Choices that the service relies on:
-- - No foreign keys: the service writes 0 for "none" in several references.
-- - Times are DATETIME, numbers DOUBLE; creation and update times default to the time of insert
--   (no ON UPDATE clause), "active"/"enabled" default to 1, "suspended"/"blocked" to 0.
-- - Columns the service reads through b'1' comparisons are BIT(1); columns it reads straight
--   into a truth value are TINYINT(1).
-- - Unique keys behind the upserts: tab_user on user_uuid and subscriber_id (never user_hash:
--   two people of the same name would be merged); tab_login on user_id and login_uuid (never
--   email or phone_number: the login upsert would hand an existing login to a new user);
--   tab_profile_login on (login_id, profile_id, organization_id); tab_provider on provider_muk_id
--   (a second insert fails with 1062; a provider without a directory key stores NULL there, never
--   ''), on the NPI of a provider without one (provider_import_npi) and on provider_uuid;
--   tab_provider_key on the directory key columns without provider_id. Lookup keys and UUIDs are
--   unique.
-- - Most columns accept NULL; what is never NULL is a property of what the service writes.

SET NAMES utf8mb4 COLLATE utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Users, logins and profiles
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_user (
  user_id BIGINT NOT NULL AUTO_INCREMENT,
  user_uuid CHAR(36) NULL DEFAULT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  subscriber_id VARCHAR(255) NULL DEFAULT NULL,
  birth_date DATETIME NULL DEFAULT NULL,
  gender VARCHAR(255) NULL DEFAULT NULL,
  member_type VARCHAR(255) NULL DEFAULT NULL,
  user_hash VARCHAR(128) NULL DEFAULT NULL,
  user_test TINYINT(1) NULL DEFAULT 0,
  active BIT(1) NULL DEFAULT b'1',
  create_time DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_time DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (user_id),
  UNIQUE KEY uq_user_uuid (user_uuid),
  UNIQUE KEY uq_user_subscriber_id (subscriber_id),
  KEY ix_user_hash (user_hash)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_login (
  login_id BIGINT NOT NULL AUTO_INCREMENT,
  login_uuid CHAR(36) NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  email VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  `key` VARCHAR(64) NULL DEFAULT NULL,
  -- The Argon2id hash string that the service makes ("$argon2id$v=19$m=...", about 100
  -- characters), or a login's older unsalted SHA-512 value (128 hex digits) until its next sign-in.
  `password` VARCHAR(255) NULL DEFAULT NULL,
  active TINYINT(1) NULL DEFAULT 1,
  PRIMARY KEY (login_id),
  UNIQUE KEY uq_login_user_id (user_id),
  UNIQUE KEY uq_login_uuid (login_uuid),
  KEY ix_login_email (email),
  KEY ix_login_phone_number (phone_number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_profile (
  profile_id BIGINT NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  description TEXT NULL DEFAULT NULL,
  `key` VARCHAR(32) NOT NULL,
  active BIT(1) NULL DEFAULT b'1',
  visible BIT(1) NULL DEFAULT b'1',
  create_time DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_time DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (profile_id),
  UNIQUE KEY uq_profile_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_profile_login (
  profile_id BIGINT NULL DEFAULT NULL,
  login_id BIGINT NULL DEFAULT NULL,
  organization_id BIGINT NULL DEFAULT NULL,
  active BIT(1) NULL DEFAULT b'1',
  blocked BIT(1) NULL DEFAULT b'0',
  suspended BIT(1) NULL DEFAULT b'0',
  create_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE KEY uq_profile_login (login_id, profile_id, organization_id),
  KEY ix_profile_login_profile (profile_id),
  KEY ix_profile_login_organization (organization_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_organization_type_profile (
  organization_type_id BIGINT NOT NULL,
  profile_id BIGINT NOT NULL,
  PRIMARY KEY (organization_type_id, profile_id),
  KEY ix_organization_type_profile_profile (profile_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_contact_type (
  contact_type_id BIGINT NOT NULL AUTO_INCREMENT,
  `key` VARCHAR(32) NOT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  visible TINYINT(1) NULL DEFAULT 1,
  PRIMARY KEY (contact_type_id),
  UNIQUE KEY uq_contact_type_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_contact (
  contact_id BIGINT NOT NULL AUTO_INCREMENT,
  contact_uuid CHAR(36) NULL DEFAULT NULL,
  contact_type_id BIGINT NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  contact VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (contact_id),
  UNIQUE KEY uq_contact_uuid (contact_uuid),
  KEY ix_contact_user (user_id),
  KEY ix_contact_value (contact)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_address_type (
  address_type_id BIGINT NOT NULL AUTO_INCREMENT,
  `key` VARCHAR(32) NOT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (address_type_id),
  UNIQUE KEY uq_address_type_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_address_origin (
  address_origin_id BIGINT NOT NULL AUTO_INCREMENT,
  `key` VARCHAR(32) NOT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (address_origin_id),
  UNIQUE KEY uq_address_origin_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_address (
  address_id BIGINT NOT NULL AUTO_INCREMENT,
  address_uuid CHAR(36) NULL DEFAULT NULL,
  address_type_id BIGINT NULL DEFAULT NULL,
  address_origin_id BIGINT NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  internal_id VARCHAR(255) NULL DEFAULT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  address VARCHAR(512) NULL DEFAULT NULL,
  lat DOUBLE NULL DEFAULT NULL,
  `long` DOUBLE NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  active TINYINT(1) NULL DEFAULT 1,
  PRIMARY KEY (address_id),
  UNIQUE KEY uq_address_uuid (address_uuid),
  KEY ix_address_user (user_id, address_type_id, active)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Organisations
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_organization_type (
  organization_type_id BIGINT NOT NULL AUTO_INCREMENT,
  organization_type VARCHAR(255) NULL DEFAULT NULL,
  organization_type_key VARCHAR(32) NOT NULL,
  description TEXT NULL DEFAULT NULL,
  create_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (organization_type_id),
  UNIQUE KEY uq_organization_type_key (organization_type_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_organization (
  organization_id BIGINT NOT NULL AUTO_INCREMENT,
  organization_uuid CHAR(36) NULL DEFAULT NULL,
  organization_type_id BIGINT NULL DEFAULT NULL,
  organization_name VARCHAR(255) NULL DEFAULT NULL,
  organization_description TEXT NULL DEFAULT NULL,
  organization_reference_id BIGINT NULL DEFAULT 0,
  organization_parent_id BIGINT NULL DEFAULT 0,
  main_organization BIT(1) NULL DEFAULT b'0',
  active BIT(1) NULL DEFAULT b'1',
  suspended BIT(1) NULL DEFAULT b'0',
  blocked BIT(1) NULL DEFAULT b'0',
  created_user BIGINT NULL DEFAULT NULL,
  updated_user BIGINT NULL DEFAULT NULL,
  create_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (organization_id),
  UNIQUE KEY uq_organization_uuid (organization_uuid),
  KEY ix_organization_type_reference (organization_type_id, organization_reference_id),
  KEY ix_organization_parent (organization_parent_id),
  KEY ix_organization_reference (organization_reference_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_organization_address (
  organization_address_id BIGINT NOT NULL AUTO_INCREMENT,
  organization_address_uuid CHAR(36) NULL DEFAULT NULL,
  organization_id BIGINT NULL DEFAULT NULL,
  internal_id VARCHAR(255) NULL DEFAULT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  address VARCHAR(512) NULL DEFAULT NULL,
  `desc` TEXT NULL DEFAULT NULL,
  lat DOUBLE NULL DEFAULT NULL,
  `long` DOUBLE NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  updated_user_id BIGINT NULL DEFAULT NULL,
  created DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  updated DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  active BIT(1) NULL DEFAULT b'1',
  PRIMARY KEY (organization_address_id),
  UNIQUE KEY uq_organization_address_uuid (organization_address_uuid),
  KEY ix_organization_address_organization (organization_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_organization_contact (
  organization_contact_id BIGINT NOT NULL AUTO_INCREMENT,
  organization_contact_uuid CHAR(36) NULL DEFAULT NULL,
  organization_id BIGINT NULL DEFAULT NULL,
  contact_type_id BIGINT NULL DEFAULT NULL,
  contact VARCHAR(255) NULL DEFAULT NULL,
  contact_name VARCHAR(255) NULL DEFAULT NULL,
  contact_desc TEXT NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  updated_user_id BIGINT NULL DEFAULT NULL,
  created DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  updated DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  active BIT(1) NULL DEFAULT b'1',
  PRIMARY KEY (organization_contact_id),
  UNIQUE KEY uq_organization_contact_uuid (organization_contact_uuid),
  KEY ix_organization_contact_organization (organization_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Providers, plans and zip codes
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_provider (
  provider_id BIGINT NOT NULL AUTO_INCREMENT,
  provider_uuid CHAR(36) NULL DEFAULT NULL,
  provider_internal_id VARCHAR(255) NULL DEFAULT NULL,
  provider_internal_id_suffix VARCHAR(255) NULL DEFAULT NULL,
  provider_muk_id VARCHAR(255) NULL DEFAULT NULL,
  organization_name VARCHAR(255) NULL DEFAULT NULL,
  gender VARCHAR(255) NULL DEFAULT NULL,
  accept_new_patients VARCHAR(255) NULL DEFAULT NULL,
  provider_name VARCHAR(255) NULL DEFAULT NULL,
  first_name VARCHAR(255) NULL DEFAULT NULL,
  last_name VARCHAR(255) NULL DEFAULT NULL,
  middle_name VARCHAR(255) NULL DEFAULT NULL,
  provider_title VARCHAR(255) NULL DEFAULT NULL,
  street_name1 VARCHAR(255) NULL DEFAULT NULL,
  street_name2 VARCHAR(255) NULL DEFAULT NULL,
  city_name VARCHAR(255) NULL DEFAULT NULL,
  state VARCHAR(255) NULL DEFAULT NULL,
  zipcode VARCHAR(255) NULL DEFAULT NULL,
  country VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  latitude DOUBLE NULL DEFAULT NULL,
  longitude DOUBLE NULL DEFAULT NULL,
  active TINYINT(1) NULL DEFAULT 1,
  enabled TINYINT(1) NULL DEFAULT 1,
  created_user BIGINT NULL DEFAULT NULL,
  create_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  -- The identity of a provider stored without a directory key (an import): its NPI. NULL for a
  -- provider with a directory key and for one without an NPI, so that the unique key below holds
  -- one import per NPI and leaves every other row alone. Computed; never written.
  provider_import_npi VARCHAR(255) AS
    (IF(provider_muk_id IS NULL, NULLIF(provider_internal_id, ''), NULL)) PERSISTENT,
  PRIMARY KEY (provider_id),
  UNIQUE KEY uq_provider_muk_id (provider_muk_id),
  UNIQUE KEY uq_provider_uuid (provider_uuid),
  UNIQUE KEY uq_provider_import_npi (provider_import_npi),
  KEY ix_provider_internal_id (provider_internal_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_provider_key (
  provider_key_id BIGINT NOT NULL AUTO_INCREMENT,
  provider_id BIGINT NULL DEFAULT NULL,
  internal_id VARCHAR(100) NULL DEFAULT NULL,
  internal_id_suffix VARCHAR(100) NULL DEFAULT NULL,
  location_seq_num VARCHAR(100) NULL DEFAULT NULL,
  plan_code VARCHAR(100) NULL DEFAULT NULL,
  product_id VARCHAR(100) NULL DEFAULT NULL,
  treatment_category_code VARCHAR(100) NULL DEFAULT NULL,
  active TINYINT(1) NULL DEFAULT 1,
  enabled TINYINT(1) NULL DEFAULT 1,
  created_user BIGINT NULL DEFAULT NULL,
  create_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (provider_key_id),
  UNIQUE KEY uq_provider_key (internal_id, internal_id_suffix, location_seq_num, plan_code,
                              product_id, treatment_category_code),
  KEY ix_provider_key_provider (provider_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_plan (
  plan_id BIGINT NOT NULL AUTO_INCREMENT,
  plan_uuid CHAR(36) NULL DEFAULT NULL,
  plan_name VARCHAR(255) NULL DEFAULT NULL,
  plan_internal_id VARCHAR(255) NULL DEFAULT NULL,
  plan_internal_status TINYINT(1) NULL DEFAULT 0,
  plan_entity_id BIGINT NULL DEFAULT NULL,
  entity_id BIGINT NULL DEFAULT NULL,
  payer_id BIGINT NULL DEFAULT NULL,
  payer_name VARCHAR(255) NULL DEFAULT NULL,
  active TINYINT(1) NULL DEFAULT 1,
  created DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  updated DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (plan_id),
  UNIQUE KEY uq_plan_uuid (plan_uuid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_plan_alpha_prefix (
  plan_prefix_id BIGINT NOT NULL AUTO_INCREMENT,
  plan_prefix_uuid CHAR(36) NULL DEFAULT NULL,
  plan_id BIGINT NULL DEFAULT NULL,
  alpha_prefix VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (plan_prefix_id),
  UNIQUE KEY uq_plan_prefix_uuid (plan_prefix_uuid),
  KEY ix_plan_alpha_prefix_plan (plan_id),
  KEY ix_plan_alpha_prefix (alpha_prefix)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_participating_zip_code (
  participating_zip_code_id BIGINT NOT NULL AUTO_INCREMENT,
  participating_zip_code_uuid CHAR(36) NULL DEFAULT NULL,
  zipcode VARCHAR(255) NULL DEFAULT NULL,
  participating BIT(1) NULL DEFAULT b'0',
  PRIMARY KEY (participating_zip_code_id),
  UNIQUE KEY uq_participating_zip_code_uuid (participating_zip_code_uuid),
  KEY ix_participating_zip_code (zipcode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Visits
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_visit_status (
  visit_status_id BIGINT NOT NULL AUTO_INCREMENT,
  visit_status_key VARCHAR(32) NOT NULL,
  visit_status VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (visit_status_id),
  UNIQUE KEY uq_visit_status_key (visit_status_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_trip_type (
  trip_type_id BIGINT NOT NULL AUTO_INCREMENT,
  trip_type_key VARCHAR(32) NOT NULL,
  trip_type VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (trip_type_id),
  UNIQUE KEY uq_trip_type_key (trip_type_key)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_visit (
  visit_id BIGINT NOT NULL AUTO_INCREMENT,
  visit_uuid CHAR(36) NULL DEFAULT NULL,
  visit_status_id BIGINT NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  visit_datetime DATETIME NULL DEFAULT NULL,
  pickup_datetime DATETIME NULL DEFAULT NULL,
  return_date DATETIME NULL DEFAULT NULL,
  visit_duration BIGINT NULL DEFAULT NULL,
  notes TEXT NULL DEFAULT NULL,
  visit_external_id VARCHAR(255) NULL DEFAULT NULL,
  trip_type_id BIGINT NULL DEFAULT NULL,
  pickup_id VARCHAR(255) NULL DEFAULT NULL,
  pickup_address_id BIGINT NULL DEFAULT NULL,
  address_id BIGINT NULL DEFAULT NULL,
  provider_id BIGINT NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  created_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  updated_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (visit_id),
  UNIQUE KEY uq_visit_uuid (visit_uuid),
  KEY ix_visit_user (user_id),
  KEY ix_visit_provider (provider_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Rides
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_ride_status (
  ride_status_id BIGINT NOT NULL AUTO_INCREMENT,
  `key` VARCHAR(32) NOT NULL,
  ride_status VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_status_id),
  UNIQUE KEY uq_ride_status_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_type (
  ride_type_id BIGINT NOT NULL AUTO_INCREMENT,
  `key` VARCHAR(32) NOT NULL,
  `value` VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_type_id),
  UNIQUE KEY uq_ride_type_key (`key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride (
  ride_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_uuid CHAR(36) NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  ride_status_id BIGINT NULL DEFAULT NULL,
  ride_type_id BIGINT NULL DEFAULT NULL,
  trip_type_id BIGINT NULL DEFAULT NULL,
  ride_internal_id VARCHAR(255) NULL DEFAULT NULL,
  request_date DATETIME NULL DEFAULT NULL,
  request_ms BIGINT NULL DEFAULT NULL,
  generate_date DATETIME NULL DEFAULT NULL,
  generate_ms BIGINT NULL DEFAULT NULL,
  route_kml TEXT NULL DEFAULT NULL,
  notes TEXT NULL DEFAULT NULL,
  primetime_percentage VARCHAR(255) NULL DEFAULT NULL,
  pickup_time DATETIME NULL DEFAULT NULL,
  visit_date DATETIME NULL DEFAULT NULL,
  visit_time DATETIME NULL DEFAULT NULL,
  visit_id BIGINT NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  create_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  update_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ride_id),
  UNIQUE KEY uq_ride_uuid (ride_uuid),
  KEY ix_ride_internal_id (ride_internal_id),
  KEY ix_ride_user (user_id),
  KEY ix_ride_visit (visit_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_route (
  ride_route_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_id BIGINT NULL DEFAULT NULL,
  origin_name VARCHAR(255) NULL DEFAULT NULL,
  origin_address VARCHAR(512) NULL DEFAULT NULL,
  origin_lat DOUBLE NULL DEFAULT NULL,
  origin_lng DOUBLE NULL DEFAULT NULL,
  destination_name VARCHAR(255) NULL DEFAULT NULL,
  destination_address VARCHAR(512) NULL DEFAULT NULL,
  destination_lat DOUBLE NULL DEFAULT NULL,
  destination_lng DOUBLE NULL DEFAULT NULL,
  route_kml TEXT NULL DEFAULT NULL,
  distance DOUBLE NULL DEFAULT NULL,
  duration BIGINT NULL DEFAULT NULL,
  eta BIGINT NULL DEFAULT NULL,
  PRIMARY KEY (ride_route_id),
  KEY ix_ride_route_ride (ride_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_passenger (
  ride_passenger_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_id BIGINT NULL DEFAULT NULL,
  first_name VARCHAR(255) NULL DEFAULT NULL,
  last_name VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  internal_user_id VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_passenger_id),
  KEY ix_ride_passenger_ride (ride_id),
  KEY ix_ride_passenger_internal_user (internal_user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_driver (
  ride_driver_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_id BIGINT NULL DEFAULT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  rating VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_driver_id),
  KEY ix_ride_driver_ride (ride_id),
  KEY ix_ride_driver_phone (phone_number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_vehicle (
  ride_vehicle_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_id BIGINT NULL DEFAULT NULL,
  color VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  license_plate VARCHAR(255) NULL DEFAULT NULL,
  license_plate_state VARCHAR(255) NULL DEFAULT NULL,
  make VARCHAR(255) NULL DEFAULT NULL,
  model VARCHAR(255) NULL DEFAULT NULL,
  `year` BIGINT NULL DEFAULT NULL,
  PRIMARY KEY (ride_vehicle_id),
  KEY ix_ride_vehicle_ride (ride_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The ride-hailing webhook's events applied so far, by the service's event id: an event is
-- recorded before it is applied (a second insert fails with 1062, so a redelivered event is not
-- applied again) and removed when applying it failed. Rows are kept: a signed body stays valid
-- for as long as the key does. The binary collation compares the ids as sent.
CREATE TABLE tab_ride_event (
  event_id VARCHAR(191) COLLATE utf8mb4_bin NOT NULL,
  received_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (event_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Ride history (written, never read by the service). The part tables have a surrogate id the
-- service never writes.
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_ride_history (
  ride_history_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_history_uuid CHAR(36) NULL DEFAULT NULL,
  ride_id BIGINT NULL DEFAULT NULL,
  event_id VARCHAR(255) NULL DEFAULT NULL,
  href TEXT NULL DEFAULT NULL,
  occurred_at DATETIME NULL DEFAULT NULL,
  event_type VARCHAR(255) NULL DEFAULT NULL,
  ride_internal_id VARCHAR(255) NULL DEFAULT NULL,
  ride_status_id BIGINT NULL DEFAULT NULL,
  ride_type_id BIGINT NULL DEFAULT NULL,
  request_date DATETIME NULL DEFAULT NULL,
  request_ms BIGINT NULL DEFAULT NULL,
  generate_date DATETIME NULL DEFAULT NULL,
  generate_ms BIGINT NULL DEFAULT NULL,
  route_kml TEXT NULL DEFAULT NULL,
  notes TEXT NULL DEFAULT NULL,
  primetime_percentage VARCHAR(255) NULL DEFAULT NULL,
  pickup_time DATETIME NULL DEFAULT NULL,
  visit_date DATETIME NULL DEFAULT NULL,
  visit_time DATETIME NULL DEFAULT NULL,
  visit_id BIGINT NULL DEFAULT NULL,
  PRIMARY KEY (ride_history_id),
  UNIQUE KEY uq_ride_history_uuid (ride_history_uuid),
  KEY ix_ride_history_ride (ride_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_route_history (
  ride_route_history_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_history_id BIGINT NULL DEFAULT NULL,
  origin_name VARCHAR(255) NULL DEFAULT NULL,
  origin_address VARCHAR(512) NULL DEFAULT NULL,
  origin_lat DOUBLE NULL DEFAULT NULL,
  origin_lng DOUBLE NULL DEFAULT NULL,
  destination_name VARCHAR(255) NULL DEFAULT NULL,
  destination_address VARCHAR(512) NULL DEFAULT NULL,
  destination_lat DOUBLE NULL DEFAULT NULL,
  destination_lng DOUBLE NULL DEFAULT NULL,
  route_kml TEXT NULL DEFAULT NULL,
  distance DOUBLE NULL DEFAULT NULL,
  duration BIGINT NULL DEFAULT NULL,
  eta BIGINT NULL DEFAULT NULL,
  PRIMARY KEY (ride_route_history_id),
  KEY ix_ride_route_history (ride_history_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_passenger_history (
  ride_passenger_history_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_history_id BIGINT NULL DEFAULT NULL,
  first_name VARCHAR(255) NULL DEFAULT NULL,
  last_name VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  internal_user_id VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_passenger_history_id),
  KEY ix_ride_passenger_history (ride_history_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_driver_history (
  ride_driver_history_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_history_id BIGINT NULL DEFAULT NULL,
  `name` VARCHAR(255) NULL DEFAULT NULL,
  phone_number VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  rating VARCHAR(255) NULL DEFAULT NULL,
  PRIMARY KEY (ride_driver_history_id),
  KEY ix_ride_driver_history (ride_history_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_ride_vehicle_history (
  ride_vehicle_history_id BIGINT NOT NULL AUTO_INCREMENT,
  ride_history_id BIGINT NULL DEFAULT NULL,
  color VARCHAR(255) NULL DEFAULT NULL,
  image_url TEXT NULL DEFAULT NULL,
  license_plate VARCHAR(255) NULL DEFAULT NULL,
  license_plate_state VARCHAR(255) NULL DEFAULT NULL,
  make VARCHAR(255) NULL DEFAULT NULL,
  model VARCHAR(255) NULL DEFAULT NULL,
  `year` BIGINT NULL DEFAULT NULL,
  PRIMARY KEY (ride_vehicle_history_id),
  KEY ix_ride_vehicle_history (ride_history_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Notifications and password resets
-- ------------------------------------------------------------------------------------------------

CREATE TABLE tab_notification (
  notification_id BIGINT NOT NULL AUTO_INCREMENT,
  notification_uuid CHAR(36) NULL DEFAULT NULL,
  ride_id BIGINT NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  contact_type_id BIGINT NULL DEFAULT NULL,
  contact TEXT NULL DEFAULT NULL,
  message TEXT NULL DEFAULT NULL,
  created_user_id BIGINT NULL DEFAULT NULL,
  readed TINYINT(1) NULL DEFAULT 0,
  notificaton_type VARCHAR(255) NULL DEFAULT NULL,
  create_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (notification_id),
  UNIQUE KEY uq_notification_uuid (notification_uuid),
  KEY ix_notification_user (user_id, contact_type_id),
  KEY ix_notification_ride (ride_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE tab_password_reset (
  password_reset_id BIGINT NOT NULL AUTO_INCREMENT,
  password_reset_uuid CHAR(36) NULL DEFAULT NULL,
  user_id BIGINT NULL DEFAULT NULL,
  token VARCHAR(255) NULL DEFAULT NULL,
  create_date DATETIME NULL DEFAULT CURRENT_TIMESTAMP,
  expire_date DATETIME NULL DEFAULT NULL,
  used BIT(1) NULL DEFAULT b'0',
  opened BIT(1) NULL DEFAULT b'0',
  PRIMARY KEY (password_reset_id),
  UNIQUE KEY uq_password_reset_uuid (password_reset_uuid),
  KEY ix_password_reset_token (token)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- ------------------------------------------------------------------------------------------------
-- Views
-- ------------------------------------------------------------------------------------------------

-- A user's home address: the latest active address of type "home", at most one row per user.
CREATE VIEW viw_address_home AS
SELECT a.user_id, a.address_id, a.address_uuid, a.address_type_id,
       t.`key` AS address_type_key, t.`name` AS address_type_name,
       a.`name`, a.address, a.lat, a.`long`
  FROM tab_address a
 INNER JOIN tab_address_type t ON t.address_type_id = a.address_type_id
 WHERE t.`key` = 'home' AND a.active = 1
   AND a.address_id = (SELECT MAX(l.address_id) FROM tab_address l
                        WHERE l.user_id = a.user_id AND l.address_type_id = a.address_type_id
                          AND l.active = 1);

-- A user's work address: the latest active address of type "work", at most one row per user.
CREATE VIEW viw_address_work AS
SELECT a.user_id, a.address_id, a.address_uuid, a.address_type_id,
       t.`key` AS address_type_key, t.`name` AS address_type_name,
       a.`name`, a.address, a.lat, a.`long`
  FROM tab_address a
 INNER JOIN tab_address_type t ON t.address_type_id = a.address_type_id
 WHERE t.`key` = 'work' AND a.active = 1
   AND a.address_id = (SELECT MAX(l.address_id) FROM tab_address l
                        WHERE l.user_id = a.user_id AND l.address_type_id = a.address_type_id
                          AND l.active = 1);

-- For each provider, its organisation (of type "provider", referring to the provider) and that
-- organisation's parent (NULL when there is none): one row per provider organisation. Exactly these
-- three columns, so that the provider statements' unqualified columns stay unambiguous.
CREATE VIEW viw_organization_provider AS
SELECT p.provider_id, o.organization_uuid, parent.organization_uuid AS parent_organization_uuid
  FROM tab_provider p
 INNER JOIN tab_organization o ON o.organization_reference_id = p.provider_id
 INNER JOIN tab_organization_type ot ON ot.organization_type_id = o.organization_type_id
                                    AND ot.organization_type_key = 'provider'
  LEFT JOIN tab_organization parent ON parent.organization_id = o.organization_parent_id;

-- For each visit and for each ride, the organisation of the visit's provider and its parent.
-- A visit's row has no ride_id and a ride's row no visit_id, so that a join on either column
-- meets each visit and each ride once.
CREATE VIEW viw_visit_provider AS
SELECT v.visit_id, NULL AS ride_id, op.organization_uuid, op.parent_organization_uuid
  FROM tab_visit v
 INNER JOIN viw_organization_provider op ON op.provider_id = v.provider_id
UNION ALL
SELECT NULL AS visit_id, r.ride_id, op.organization_uuid, op.parent_organization_uuid
  FROM tab_ride r
 INNER JOIN tab_visit v ON v.visit_id = r.visit_id
 INNER JOIN viw_organization_provider op ON op.provider_id = v.provider_id;

-- ------------------------------------------------------------------------------------------------
-- Lookup rows whose keys the service names
-- ------------------------------------------------------------------------------------------------

INSERT INTO tab_profile (`name`, description, `key`, active, visible) VALUES
  ('Administrator', NULL, 'AD', b'1', b'1'),
  ('TOVAD', NULL, 'TOVAD', b'1', b'1'),
  ('QARNIAD', NULL, 'QARNIAD', b'1', b'1'),
  ('PLANAD', NULL, 'PLANAD', b'1', b'1'),
  ('SCHDAD', NULL, 'SCHDAD', b'1', b'1'),
  ('SPT', NULL, 'SPT', b'1', b'1'),
  ('SP', NULL, 'SP', b'1', b'1'),
  ('Member', NULL, 'US', b'1', b'1'),
  ('Visit reporter', NULL, 'VIRPT', b'1', b'1');

INSERT INTO tab_organization_type (organization_type, organization_type_key, description) VALUES
  ('Qarna', 'qarna', ''),
  ('Qarni', 'qarni', ''),
  ('Tech support', 'techsupport', ''),
  ('Plan', 'plan', ''),
  ('Provider', 'provider', '');

INSERT INTO tab_contact_type (`key`, `name`, visible) VALUES
  ('sms', 'SMS', 1),
  ('email', 'E-mail', 1),
  ('app', 'In-app message', 1),
  ('phone', 'Phone', 1);

INSERT INTO tab_address_type (`key`, `name`) VALUES
  ('home', 'Home'),
  ('work', 'Work');

INSERT INTO tab_address_origin (`key`, `name`) VALUES
  ('provider', 'Provider');

INSERT INTO tab_ride_status (`key`, ride_status) VALUES
  ('pending', 'pending'),
  ('scheduled', 'scheduled'),
  ('accepted', 'accepted'),
  ('arrived', 'arrived'),
  ('pickedUp', 'pickedUp'),
  ('droppedOff', 'droppedOff'),
  ('canceled', 'canceled'),
  ('willCall', 'willCall');

INSERT INTO tab_ride_type (`key`, `value`) VALUES
  ('lyft', 'Lyft');

INSERT INTO tab_trip_type (trip_type_key, trip_type) VALUES
  ('to_visit', 'To visit'),
  ('roundtrip', 'Round trip'),
  ('from_visit', 'From visit'),
  ('roundtrip_call', 'Round trip, return on call'),
  ('from_visit_call', 'From visit, on call'),
  ('no_trip', 'No Trip');

INSERT INTO tab_visit_status (visit_status_key, visit_status) VALUES
  ('accepted', 'Accepted');
