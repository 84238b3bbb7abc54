:userdoc.
:title.Norv
:h1 res=1.Introduction
:p.Placeholder.
:euserdoc.
