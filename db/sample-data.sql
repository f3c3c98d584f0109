-- Demo rows for a local run: one organisation, a staff user of the portal, a member and the
-- system user that self-registration acts as.
-- The staff user and the member sign in with the password "demo-password" (sent Base64-encoded:
-- ZGVtby1wYXNzd29yZA==).
--   staff:  e-mail demo@example.com     (POST /v1/authenticate/portal)
--   member: phone  +13125550100         (POST /v1/authenticate/member)
--   system: user 1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50, an administrator of the organisation
--           (app.system-user-uuid of the sample configuration, for POST /v1/selfregister/);
--           it has neither e-mail address nor password, so nobody signs in as it
-- The staff user's and the member's passwords are written in the old form, the unsalted SHA-512 of the password, so that the
-- first sign-in of each stores it anew as an Argon2id hash with the service's own settings.

INSERT INTO tab_organization (organization_uuid, organization_type_id, organization_name,
                              organization_description, main_organization)
SELECT 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10', organization_type_id, 'Demo Health Plan',
       'Organisation of the demo users', b'1'
  FROM tab_organization_type WHERE organization_type_key = 'qarna';

INSERT INTO tab_user (user_uuid, `name`, gender, member_type, user_test)
VALUES ('5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30', 'Demo Staff', 'U', 'S', 1);
INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`)
SELECT '0a4e2b6c-8d1f-4e3a-b5c7-9d2e4f6a8b40', user_id, 'demo@example.com', '+13125550101', '6f1d3b5a-7c9e-4b2d-a4f6-8b0d2c4e6a70',
       'bca84b00d1b09088f22a8edb07143808f808290cddf9bb11b26bbe938c899e08e0ef55525ed0e6a9491c67b8ea43aa92b0e29a6249910fcfd1b7f73ce15a5422'
  FROM tab_user WHERE user_uuid = '5d0c8f3e-1f7a-4b2c-8e3d-6a9b0c1d2e30';
INSERT INTO tab_profile_login (profile_id, login_id, organization_id)
SELECT p.profile_id, l.login_id, o.organization_id
  FROM tab_profile p, tab_login l, tab_organization o
 WHERE p.`key` = 'SP' AND l.login_uuid = '0a4e2b6c-8d1f-4e3a-b5c7-9d2e4f6a8b40'
   AND o.organization_uuid = 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10';

INSERT INTO tab_user (user_uuid, `name`, subscriber_id, birth_date, gender, member_type, user_test)
VALUES ('9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d650', 'Demo Member', 'DEMO0001', '1960-04-12', 'F', 'S', 1);
INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`)
SELECT '3c5e7a9b-1d2f-4a6c-8e0b-2d4f6a8c0e60', user_id, NULL, '+13125550100', '2b4d6f8a-0c1e-4d3f-a5b7-9c1e3a5c7e80',
       'bca84b00d1b09088f22a8edb07143808f808290cddf9bb11b26bbe938c899e08e0ef55525ed0e6a9491c67b8ea43aa92b0e29a6249910fcfd1b7f73ce15a5422'
  FROM tab_user WHERE user_uuid = '9e8d7c6b-5a4f-4e3d-a2c1-b0a9f8e7d650';
INSERT INTO tab_profile_login (profile_id, login_id, organization_id)
SELECT p.profile_id, l.login_id, o.organization_id
  FROM tab_profile p, tab_login l, tab_organization o
 WHERE p.`key` = 'US' AND l.login_uuid = '3c5e7a9b-1d2f-4a6c-8e0b-2d4f6a8c0e60'
   AND o.organization_uuid = 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10';

INSERT INTO tab_user (user_uuid, `name`, gender, member_type, user_test)
VALUES ('1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50', 'Demo System', 'U', 'S', 1);
INSERT INTO tab_login (login_uuid, user_id, email, phone_number, `key`, `password`)
SELECT '2d3e4f5a-6b7c-4d8e-9fa0-1b2c3d4e5f60', user_id, NULL, NULL, '3e4f5a6b-7c8d-4e9f-a0b1-2c3d4e5f6a70', NULL
  FROM tab_user WHERE user_uuid = '1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50';
INSERT INTO tab_profile_login (profile_id, login_id, organization_id)
SELECT p.profile_id, l.login_id, o.organization_id
  FROM tab_profile p, tab_login l, tab_organization o
 WHERE p.`key` = 'AD' AND l.login_uuid = '2d3e4f5a-6b7c-4d8e-9fa0-1b2c3d4e5f60'
   AND o.organization_uuid = 'b7f1c1de-3c2a-4d8e-9a51-2f6c0e7d9a10';
