#ifndef WYX_MESSAGES_CATALOGUE_H
#define WYX_MESSAGES_CATALOGUE_H

/* The catalogue: every text the patcher shows in a box, the status line,
   the log, on a button or as a title.

   Each text is defined once, as NUL-terminated code page 1250 bytes (the
   ANSI code page of a Polish Windows): in catalogue.cpp, or, for the texts
   that name the product or its version, in the release's
   release_texts.cpp, which the build generates from the release file. In
   box texts a line break is "\n"; texts that go into the log end their
   lines with "\r\n". A text holding "%s" is a format with one string
   argument per "%s", and no other "%" sequence. None reaches the system as
   it is: compose_text (messages/compose_text.h) puts it together as
   UTF-16. */

/* Title: the caption of every box and of the patch dialog. */
extern const char MSG_TITLE[];

/* Box texts. */
extern const char MSG_OUT_OF_MEMORY[];       /* no argument */
extern const char MSG_READ_FAILED[];         /* the file that cannot be read */
extern const char MSG_WRITE_FAILED[];        /* the file being written */
extern const char MSG_OPEN_FAILED[];         /* the file that cannot be opened */
extern const char MSG_CREATE_FAILED[];       /* the file that cannot be created */
extern const char MSG_TEMP_FILE_FAILED[];    /* no argument */
extern const char MSG_DELETE_FAILED[];       /* the file being replaced or
                                                removed */
extern const char MSG_RENAME_FAILED[];       /* temporary file, then target */
extern const char MSG_FOLDER_NOT_FOUND[];    /* the install folder as read */
extern const char MSG_REGISTRY_READ_FAILED[];  /* no argument */
extern const char MSG_REGISTRY_WRITE_FAILED[]; /* no argument */
extern const char MSG_UNSUPPORTED_TYPE[];    /* no argument */
extern const char MSG_GUARD_FAILED[];        /* no argument */
extern const char MSG_ALREADY_RUNNING[];     /* no argument */
extern const char MSG_DAMAGED_PATCHER[];     /* the patcher's executable, whose
                                                payload is damaged or cut */
extern const char MSG_DISK_FULL[];           /* the target a step was
                                                writing when the disk filled */
extern const char MSG_DISK_SPACE[];          /* the drive short of room; its
                                                "%u"s, filled first ("%s"
                                                kept): the megabytes the
                                                update needs, those free */
extern const char MSG_OTHER_VERSION[];       /* a file that is neither the old
                                                nor the new content of a step */
extern const char MSG_FILE_IN_USE[];         /* a file the run replaces or
                                                removes that another program
                                                holds open */
extern const char MSG_FOLDER_NOT_WRITABLE[]; /* a folder the run writes in
                                                where no file can be made */

/* Status line texts. */
extern const char STATUS_NOT_INSTALLED[];
extern const char STATUS_FOUND[];            /* the install folder */
extern const char STATUS_RUNNING[];
extern const char STATUS_CHECKING[];         /* the check before the first write */
extern const char STATUS_REGISTRY_STEP[];
extern const char STATUS_FAILED[];
extern const char STATUS_SUCCEEDED[];

/* Announcement of a file step: the status line, and the start of its log
   line, without a line end. Argument: the absolute target path. */
extern const char TEXT_FILE_STEP[];
/* Announcement of a removal step, in the same places. Argument: the
   absolute path of the file to be removed. */
extern const char TEXT_REMOVE_STEP[];

/* Pieces of the log. A registry step's line is LOG_KEY_HEAD, the root key's
   short name, LOG_KEY_SEPARATOR, the subkey, LOG_KEY_SEPARATOR, the value
   name and LOG_KEY_TAIL; every step's line is closed by one of the marks. */
extern const char LOG_KEY_HEAD[];
extern const char LOG_KEY_SEPARATOR[];
extern const char LOG_KEY_TAIL[];
extern const char LOG_FAILURE_MARK[];
extern const char LOG_SUCCESS_MARK[];
/* Closes a removal step's line when the file stays: it holds another
   content than the one the release removes. */
extern const char LOG_KEPT_MARK[];
/* Closes a removal step's line when the file stays because it, or a
   folder on its path, is a link (a reparse point): what the link reaches
   may be outside the game's folder. */
extern const char LOG_LINKED_MARK[];
/* Closes a removal step's line when there is nothing to remove: the file
   is not there. */
extern const char LOG_ABSENT_MARK[];
/* Whole log lines, one for each target the check before the first write
   refuses, by why. Argument: the absolute target path. */
extern const char LOG_REFUSED_FILE[];    /* it holds another content */
extern const char LOG_MISSING_FILE[];    /* it is not there */
extern const char LOG_HELD_FILE[];       /* another program holds it */
extern const char LOG_UNOPENED_FILE[];   /* it cannot be opened otherwise */
extern const char LOG_UNREADABLE_FILE[]; /* it cannot be read whole */
/* A whole log line for each folder the run writes in where the check before
   the first write can make no file. Argument: the folder's absolute path. */
extern const char LOG_UNWRITABLE_FOLDER[];

/* Short names of the predefined registry roots, and the name of any other. */
extern const char ROOT_NAME_HKCR[];
extern const char ROOT_NAME_HKCU[];
extern const char ROOT_NAME_HKLM[];
extern const char ROOT_NAME_HKU[];
extern const char ROOT_NAME_HKPD[];
extern const char ROOT_NAME_HKCC[];
extern const char ROOT_NAME_HKDD[];
extern const char ROOT_NAME_HKPT[];
extern const char ROOT_NAME_HKPN[];
extern const char ROOT_NAME_OTHER[];

/* Button captions; "&" marks the access letter. */
extern const char CAPTION_START[];
extern const char CAPTION_EXIT[];
extern const char CAPTION_STATUS[];
extern const char CAPTION_FIXES[];
extern const char CAPTION_FINISH[];

#endif
