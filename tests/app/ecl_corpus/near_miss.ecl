; Tamvista -- Encoder Control List

title=early
[item]
title=one
cbr_brate=4000k
brate_idx=
tc_offset=-1
bitrate=5000
 vid_file=/x.mpg
	[item]
vbr_brate_avg=20000
vbr_brate_max=9000
[ITEM]
cbr_brate=20000
gop_hdr= 18
; a remark
[item] 
[foo]
3:2pdn=4 0 1 0 2 0
3x
