# The console's shell in Tk, as the anchor of the console's start: a frame of
# the same size with a banner, a navigation tree, a page of labelled fields and
# a status bar. Prints "painted" once its window is shown and drawn, and stays
# until it is stopped.
#   wish admin-shape.tcl
wm title . "Kelvo shape"
wm geometry . 1024x700
frame .banner -background "#2b4d7a" -height 64
label .banner.text -text "Kelvo" -foreground white -background "#2b4d7a" -font {Helvetica 18 bold}
pack .banner.text -side left -padx 12 -pady 12
pack .banner -side top -fill x
ttk::frame .status
ttk::label .status.text -text "Ready"
pack .status.text -side left -padx 4
pack .status -side bottom -fill x
ttk::panedwindow .body -orient horizontal
ttk::treeview .body.nav -show tree
foreach {id text} {general "General" users "Users" rules "Access rules" networks "Networks" deploy "Deployment" \
                    markers "Security markers" policies "Policy sets" integrity "Integrity" events "Events" \
                    config "Configuration" reports "Reports"} {
  .body.nav insert {} end -id $id -text $text
}
ttk::frame .body.page
foreach {row text} {0 "Server" 1 "Mode" 2 "Version" 3 "Users" 4 "Protected servers" 5 "Events today"} {
  ttk::label .body.page.l$row -text $text
  ttk::entry .body.page.e$row
  grid .body.page.l$row -row $row -column 0 -sticky w -padx 8 -pady 4
  grid .body.page.e$row -row $row -column 1 -sticky we -padx 8 -pady 4
}
grid columnconfigure .body.page 1 -weight 1
.body add .body.nav -weight 1
.body add .body.page -weight 3
pack .body -side top -fill both -expand 1
tkwait visibility .
update
puts painted
flush stdout
