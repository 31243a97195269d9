#ifndef WYX_RESOURCES_RESOURCE_IDS_H
#define WYX_RESOURCES_RESOURCE_IDS_H

/* Identifiers of the patcher's resources and of the patch dialog's controls,
   shared by patch.rc and the code. Plain defines, so that windres reads them
   too. */

#define IDD_PATCH 101   /* the patch dialog's template */
#define IDI_PATCH 103   /* icon group: the window's big and small icon */
#define IDB_BANNER 110  /* the banner picture at the top of the dialog */

#define IDC_LOG 1005      /* release notes before the run, the log after */
#define IDC_PROGRESS 1008 /* one unit per step */
#define IDC_STATUS 1009   /* status line */
#define IDC_ACTION 1010   /* left button: start, then finish */
#define IDC_TOGGLE 1011   /* right button: exit, then log / notes switch */

#endif
