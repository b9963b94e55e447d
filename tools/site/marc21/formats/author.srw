[HeaderNumber]
1
[KeyOptions]
30
0
if p(v100^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v100^a),'|') then &uf('+961*2#',v100^a) else if s('|,|/|:|;|') : s('|',&uf('+961.1#',v100^a),'|') then &uf('+961*1#',v100^a) else if s(&uf('+961.1#',v100^a)) = '.' and (not (s('| |.|-|,|') : s('|',&uf('+960.1#',&uf('+961.3#',v100^a)),'|') or s('| |.|-|,|') : s('|',&uf('+960.1#',&uf('+961.4#',v100^a)),'|'))) then &uf('+961*1#',v100^a) else v100^a fi fi fi else if p(v110^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v110^a),'|') then &uf('+961*2#',v110^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v110^a),'|') then &uf('+961*1#',v110^a) else v110^a fi fi else if p(v111^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v111^a),'|') then &uf('+961*2#',v111^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v111^a),'|') then &uf('+961*1#',v111^a) else v111^a fi fi fi fi fi
30
0
if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v245^a),'|') then &uf('+961*2#',v245^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v245^a),'|') then &uf('+961*1#',v245^a) else v245^a fi fi
[HeaderFormat]
'<h3>',if p(v100^a) or p(v110^a) or p(v111^a) then &uf('+3H',if p(v100^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v100^a),'|') then &uf('+961*2#',v100^a) else if s('|,|/|:|;|') : s('|',&uf('+961.1#',v100^a),'|') then &uf('+961*1#',v100^a) else if s(&uf('+961.1#',v100^a)) = '.' and (not (s('| |.|-|,|') : s('|',&uf('+960.1#',&uf('+961.3#',v100^a)),'|') or s('| |.|-|,|') : s('|',&uf('+960.1#',&uf('+961.4#',v100^a)),'|'))) then &uf('+961*1#',v100^a) else v100^a fi fi fi else if p(v110^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v110^a),'|') then &uf('+961*2#',v110^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v110^a),'|') then &uf('+961*1#',v110^a) else v110^a fi fi else if p(v111^a) then if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v111^a),'|') then &uf('+961*2#',v111^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v111^a),'|') then &uf('+961*1#',v111^a) else v111^a fi fi fi fi fi) else '~~No author~~' fi,'</h3>'
