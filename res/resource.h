// Resource identifiers, shared by the resource script and the program.
#pragma once

#define IDD_MAIN 101
#define IDI_APP 103
#define IDR_FIRMWARE 900

#define IDC_IMAGE_VERSION 1002
#define IDC_DEVICE_LIST 1003
#define IDC_TXID_LABEL 1004
#define IDC_TXID 1005
#define IDC_COMPANY_LABEL 1006
#define IDC_COMPANY_CODE 1007
#define IDC_HOPS16 1009
#define IDC_HOPS32 1010
#define IDC_AUTO_START 1011
#define IDC_RECORD_KEPT 1012

#define IDS_TITLE 101
#define IDS_READY 103
#define IDS_IN_PROGRESS 104
#define IDS_SUCCEEDED 105
#define IDS_FAILED 106
#define IDS_MESSAGE_CAPTION 107
#define IDS_ERASING 108
#define IDS_PROGRAMMING 109
#define IDS_VERIFYING 110
#define IDS_COLUMN_BUS 112
#define IDS_COLUMN_STATUS 113
#define IDS_COLUMN_SW_VERSION 114
#define IDS_COLUMN_HW_VERSION 115
#define IDS_COLUMN_PROGRESS 116
// The station's own: a transmitter done and still attached, and the column of the IDs given.
#define IDS_DONE 117
#define IDS_COLUMN_TXID 118

// Start-up's boxes, shown before or instead of the main window.
#define IDS_COPY_DENIED 130
#define IDS_COPY_UNCHECKED 131
#define IDS_WINDOW_FAILED 132

// The result record and the station's ID block.
#define IDS_RECORD_KEPT 140
#define IDS_RECORD_LINE_LOST 141
#define IDS_ID_BLOCK_USED_UP 142
#define IDS_ID_ABOVE_BLOCK 143
