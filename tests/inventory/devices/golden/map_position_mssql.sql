CREATE TABLE nrvn_s_device_map_position ( did BIGINT PRIMARY KEY, pos_x INT NOT NULL, pos_y INT NOT NULL )
SELECT * FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'nrvn_s_device_map_position'
