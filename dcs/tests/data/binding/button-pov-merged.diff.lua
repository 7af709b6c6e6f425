local diff = {
	["keyDiffs" ] = {
		["d3001pnilu3001cd13vd1vpnilvu0"] = {
			["added"] = {
				[1] = { 
					["key"] = "JOY_BTN1",
				},
				[2] = { 
					["key"] = "JOY_BTN5",
				},
				[3] = { 
					["key"] = "JOY_BTN_POV1_R",
				},
			},
			["name"] = "Weapon Release",
		},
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