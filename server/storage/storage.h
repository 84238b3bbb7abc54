// server/storage/storage.h -- the storage engine's whole public interface in one include.
#ifndef NORV_SERVER_STORAGE_STORAGE_H
#define NORV_SERVER_STORAGE_STORAGE_H

#include "server/storage/catalog.h"
#include "server/storage/dir_scan.h"
#include "server/storage/free_slots.h"
#include "server/storage/key_file.h"
#include "server/storage/key_index.h"
#include "server/storage/record_write.h"
#include "server/storage/row_io.h"
#include "server/storage/storage_paths.h"
#include "server/storage/sys_io.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"
#include "server/storage/tmp_table.h"

#endif
