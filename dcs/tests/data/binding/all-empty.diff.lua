local diff = {
	["axisDiffs"] = {
		["a2001cdnil"] = {
			["name"] = "Pitch",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_Y",
				},
			},
		},
		["a2002cdnil"] = {
			["name"] = "Roll",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_X",
				},
			},
		},
		["a2003cdnil"] = {
			["name"] = "Rudder",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_RZ",
				},
			},
		},
		["a2004cdnil"] = {
			["name"] = "Thrust",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_Z",
				},
			},
		},
	},
	["keyDiffs" ] = {
		["d36pnilunilcdnil"] = {
			["name"] = "View Up slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_U",
				},
			},
		},
		["d37pnilunilcdnil"] = {
			["name"] = "View Up Right slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_UR",
				},
			},
		},
		["d38pnilunilcdnil"] = {
			["name"] = "View Right slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_R",
				},
			},
		},
		["d39pnilunilcdnil"] = {
			["name"] = "View Down Right slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_DR",
				},
			},
		},
		["d40pnilunilcdnil"] = {
			["name"] = "View Down slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_D",
				},
			},
		},
		["d41pnilunilcdnil"] = {
			["name"] = "View Down Left slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_DL",
				},
			},
		},
		["d42pnilunilcdnil"] = {
			["name"] = "View Left slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_L",
				},
			},
		},
		[""] = {
			["name"] = "View Up Left slow",
			["removed"] = {
				[1] = { 
					["key"] = "JOY_BTN_POV1_UL",
				},
			},
		},
	},
}
return diff